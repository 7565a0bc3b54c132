// @vitest-environment jsdom
import { act, cleanup, screen, waitFor } from "@testing-library/react";
import { useLayoutEffect } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { held, renderPage, serviceFetch } from "@/test/harness";
import { type AuthContextValue, useAuth } from "@/lib/auth/AuthProvider";
import { PRE_AUTH_LOCALE_STORAGE_KEY } from "@/lib/locale/pre-auth";
import { useRequests } from "@/lib/requests/hooks";
import { PREFERENCES_KEY } from "@/lib/requests/keys";
import type { Requests } from "@/lib/requests/requests";

const current: { auth: AuthContextValue | null } = { auth: null };
// Hands the tree's session over in its commit, before anything the test waits for can see the page: a
// passive effect could run after the test had already called the previous test's session.
function Probe() {
  const value = useAuth();
  useLayoutEffect(() => {
    current.auth = value;
  });
  return <p data-testid="who">{value.loading ? "loading" : (value.user?.id ?? "nobody")}</p>;
}
const auth = new Proxy({} as AuthContextValue, { get: (_, key) => current.auth?.[key as keyof AuthContextValue] });

const user = { id: "u1", display_name: "Ada", email: "ada@example.test" };

beforeEach(() => {
  localStorage.clear();
  (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
});

afterEach(() => {
  cleanup();
  current.auth = null;
  vi.unstubAllGlobals();
});

describe("AuthProvider", () => {
  it.each([
    ["wrapped in user", { user }],
    ["the user itself", user],
  ])("reads a session reply %s", async (_, body) => {
    vi.stubGlobal("fetch", serviceFetch({ "GET /auth/me": { status: 200, body } }).fetcher);
    renderPage(<Probe />);
    expect(screen.getByTestId("who").textContent).toBe("loading");
    await waitFor(() => expect(screen.getByTestId("who").textContent).toBe("u1"));
  });

  it("keeps a sign-in that completes while the first session check is still running", async () => {
    let failCheck: (error: Error) => void = () => undefined;
    const service = serviceFetch({ "POST /auth/login": { status: 200, body: { user } } });
    vi.stubGlobal("fetch", async (input: string, init?: RequestInit) => {
      if (String(input).endsWith("/auth/me")) return new Promise<Response>((_, reject) => (failCheck = reject));
      return service.fetcher(input, init);
    });
    renderPage(<Probe />);
    await act(() => auth.login("ada@example.test", "pw"));
    expect(screen.getByTestId("who").textContent).toBe("u1");
    await act(async () => failCheck(new TypeError("Failed to fetch")));
    expect(screen.getByTestId("who").textContent).toBe("u1");
  });

  it("registers without signing in when the reply has no user, and sends no empty invite code", async () => {
    const service = serviceFetch({
      "POST /auth/register": { status: 201, body: { user: null, email_verification_sent: true, email_verification_required: true } },
    });
    vi.stubGlobal("fetch", service.fetcher);
    renderPage(<Probe />);
    await waitFor(() => expect(screen.getByTestId("who").textContent).toBe("nobody"));
    let result: unknown;
    await act(async () => {
      result = await auth.register("a@b.test", "abcd1234", "A", "");
    });
    expect(result).toEqual({ user: null, email_verification_sent: true, email_verification_required: true });
    expect(screen.getByTestId("who").textContent).toBe("nobody");
    expect(service.requests.find((r) => r.path === "/auth/register")?.body).toEqual({
      email: "a@b.test",
      password: "abcd1234",
      display_name: "A",
    });
  });

  it("sends the language chosen before sign-in to the preferences once, and keeps it when that fails", async () => {
    localStorage.setItem(PRE_AUTH_LOCALE_STORAGE_KEY, "fr-FR");
    const service = serviceFetch({
      "POST /auth/login": { status: 200, body: { user } },
      "PATCH /settings/preferences": [
        { status: 500, body: { detail: "boom" } },
        { status: 200, body: {} },
      ],
      "GET /settings/preferences": { status: 200, body: {} },
    });
    vi.stubGlobal("fetch", service.fetcher);
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderPage(<Probe />);
    await waitFor(() => expect(screen.getByTestId("who").textContent).toBe("nobody"));

    await act(() => auth.login("ada@example.test", "pw"));
    await waitFor(() => expect(errors).toHaveBeenCalledWith("Failed to sync pre-auth locale after authentication:", expect.anything()));
    expect(localStorage.getItem(PRE_AUTH_LOCALE_STORAGE_KEY)).toBe("fr-FR");

    await act(() => auth.logout().catch(() => undefined));
    await act(() => auth.login("ada@example.test", "pw"));
    await waitFor(() => expect(localStorage.getItem(PRE_AUTH_LOCALE_STORAGE_KEY)).toBeNull());
    const patches = service.requests.filter((r) => r.method === "PATCH");
    expect(patches.at(-1)?.body).toEqual({ ui_locale: "fr-FR", content_locale: "fr-FR" });
    errors.mockRestore();
  });

  it("takes the language chosen before sign-in as it sends it, so a reply that never comes leaves nothing for the next sign-in", async () => {
    localStorage.setItem(PRE_AUTH_LOCALE_STORAGE_KEY, "fr-FR");
    const service = serviceFetch({ "POST /auth/login": { status: 200, body: { user } }, "POST /auth/logout": { status: 204 } });
    const patches: unknown[] = [];
    vi.stubGlobal("fetch", async (input: string, init?: RequestInit) => {
      // The write is out and its answer lost: the page that sent it was left.
      if (init?.method === "PATCH") return new Promise<Response>(() => patches.push(init.body));
      return service.fetcher(input, init);
    });
    renderPage(<Probe />);
    await waitFor(() => expect(screen.getByTestId("who").textContent).toBe("nobody"));
    await act(() => auth.login("ada@example.test", "pw"));
    await waitFor(() => expect(patches).toHaveLength(1));
    expect(localStorage.getItem(PRE_AUTH_LOCALE_STORAGE_KEY)).toBeNull();

    await act(() => auth.logout().catch(() => undefined));
    await act(() => auth.login("grace@example.test", "pw"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(patches).toHaveLength(1);
  });

  it("puts back a choice whose sending failed only while no newer choice was made", async () => {
    localStorage.setItem(PRE_AUTH_LOCALE_STORAGE_KEY, "fr-FR");
    let refuse: (response: Response) => void = () => undefined;
    const service = serviceFetch({ "POST /auth/login": { status: 200, body: { user } } });
    vi.stubGlobal("fetch", async (input: string, init?: RequestInit) => {
      if (init?.method === "PATCH") return new Promise<Response>((resolve) => (refuse = resolve));
      return service.fetcher(input, init);
    });
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    renderPage(<Probe />);
    await waitFor(() => expect(screen.getByTestId("who").textContent).toBe("nobody"));
    await act(() => auth.login("ada@example.test", "pw"));
    await waitFor(() => expect(localStorage.getItem(PRE_AUTH_LOCALE_STORAGE_KEY)).toBeNull());
    localStorage.setItem(PRE_AUTH_LOCALE_STORAGE_KEY, "es-ES");
    await act(async () => refuse(new Response(JSON.stringify({ detail: "boom" }), { status: 500 })));
    await waitFor(() => expect(errors).toHaveBeenCalledWith("Failed to sync pre-auth locale after authentication:", expect.anything()));
    expect(localStorage.getItem(PRE_AUTH_LOCALE_STORAGE_KEY)).toBe("es-ES");
    errors.mockRestore();
  });

  it("has a page's preferences load, asked while the language write is out, wait for it and read what it stored", async () => {
    localStorage.setItem(PRE_AUTH_LOCALE_STORAGE_KEY, "fr-FR");
    const write = held({ status: 200, body: { ui_locale: "fr-FR" } });
    const service = serviceFetch({
      "POST /auth/login": { status: 200, body: { user } },
      "PATCH /settings/preferences": write,
      "GET /settings/preferences": { status: 200, body: { ui_locale: "fr-FR" } },
    });
    vi.stubGlobal("fetch", service.fetcher);
    const store: { requests: Requests | null } = { requests: null };
    function Page() {
      const requests = useRequests();
      useLayoutEffect(() => {
        store.requests = requests;
      });
      return null;
    }
    renderPage(
      <>
        <Probe />
        <Page />
      </>,
    );
    await waitFor(() => expect(screen.getByTestId("who").textContent).toBe("nobody"));
    await act(() => auth.login("ada@example.test", "pw"));
    await act(() => write.requested);
    const loaded = store.requests!.load(PREFERENCES_KEY, () => fetch("http://127.0.0.1:5066/api/v1/settings/preferences").then((r) => r.json()));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(service.requests.filter((r) => r.method === "GET" && r.path === "/settings/preferences")).toHaveLength(0);
    await act(async () => write.release());
    expect(await loaded).toEqual({ status: "ok", value: { ui_locale: "fr-FR" } });
    expect(service.requests.map((r) => `${r.method} ${r.path}`).filter((r) => r.includes("preferences"))).toEqual([
      "PATCH /settings/preferences",
      "GET /settings/preferences",
    ]);
  });

  it("leaves the user signed in when sign-out fails", async () => {
    const service = serviceFetch({ "GET /auth/me": { status: 200, body: { user } }, "POST /auth/logout": { status: 500, body: {} } });
    vi.stubGlobal("fetch", service.fetcher);
    renderPage(<Probe />);
    await waitFor(() => expect(screen.getByTestId("who").textContent).toBe("u1"));
    await act(() => expect(auth.logout()).rejects.toThrow("Request failed: 500"));
    expect(screen.getByTestId("who").textContent).toBe("u1");
  });
});

describe("AuthGuard", () => {
  it("shows a spinner, then replaces the route with /login for a signed-out visitor", async () => {
    vi.stubGlobal("fetch", serviceFetch({}).fetcher);
    const { calls } = renderPage(
      <AuthGuard>
        <p>secret</p>
      </AuthGuard>,
      { url: "/today" },
    );
    expect(screen.getByRole("status")).toBeTruthy();
    await waitFor(() => expect(calls).toEqual([["replace", "/login"]]));
    expect(screen.queryByText("secret")).toBeNull();
  });

  it("shows its children to a signed-in user and sends them away after sign-out", async () => {
    vi.stubGlobal("fetch", serviceFetch({ "GET /auth/me": { status: 200, body: { user } }, "POST /auth/logout": { status: 204 } }).fetcher);
    const { calls } = renderPage(
      <AuthGuard>
        <Probe />
        <p>secret</p>
      </AuthGuard>,
      { url: "/settings" },
    );
    await screen.findByText("secret");
    expect(calls).toEqual([]);
    await act(() => auth.logout());
    expect(screen.queryByText("secret")).toBeNull();
    expect(screen.getByRole("status")).toBeTruthy();
    await waitFor(() => expect(calls).toEqual([["replace", "/login"]]));
  });
});
