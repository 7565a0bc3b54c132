// @vitest-environment jsdom
import { act, cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ForgotPasswordView } from "@/components/auth/ForgotPasswordView";
import { LoginView } from "@/components/auth/LoginView";
import { RegisterView } from "@/components/auth/RegisterView";
import { ResetPasswordView } from "@/components/auth/ResetPasswordView";
import { VerifyEmailView } from "@/components/auth/VerifyEmailView";
import { renderPage, serviceFetch } from "@/test/harness";
import { dismiss } from "@/components/ui/toast-store";

type Service = ReturnType<typeof serviceFetch>;
let service: Service;

function useService(routes: Parameters<typeof serviceFetch>[0]) {
  service = serviceFetch(routes);
  vi.stubGlobal("fetch", service.fetcher);
}

const sent = (path: string) => service.requests.filter((r) => r.path === path);

beforeEach(() => {
  localStorage.clear();
  (window as unknown as Record<string, unknown>).__LARKSPAN_REDIRECT_TO_LOGIN__ = () => undefined;
});

afterEach(() => {
  act(() => dismiss());
  cleanup();
  vi.unstubAllGlobals();
});

describe("login page", () => {
  it("shows a provider error once as a toast and drops it from the route, keeping the return path", async () => {
    useService({});
    const { calls } = renderPage(<LoginView />, {
      url: "/login?next=%2Ftasks&thirdPartyAuthProvider=google&thirdPartyAuthError=account_locked",
    });
    expect(await screen.findByText("This account is temporarily locked.")).toBeTruthy();
    expect(screen.getByText("Sign-in failed")).toBeTruthy();
    expect(calls).toEqual([["replace", "/login?next=%2Ftasks"]]);
    expect(screen.getAllByText("This account is temporarily locked.")).toHaveLength(1);
  });

  it.each([
    ["thirdPartyAuthProvider=google&thirdPartyAuthError=boom", "Google sign-in failed. Please try again."],
    ["thirdPartyAuthProvider=apple&thirdPartyAuthError=cancelled", "Apple sign-in was cancelled."],
    [
      "thirdPartyAuthProvider=google&thirdPartyAuthError=browser_unavailable",
      "Could not open your browser to continue with Google. Set a default web browser and try again.",
    ],
  ])("names the provider in the text for %s", async (query, text) => {
    useService({});
    renderPage(<LoginView />, { url: `/login?${query}` });
    expect(await screen.findByText(text)).toBeTruthy();
  });

  it("ignores an error without a valid provider and an unsafe return path", async () => {
    useService({});
    const { calls } = renderPage(<LoginView />, { url: "/login?next=%2F%2Fevil&thirdPartyAuthError=boom" });
    await waitFor(() => expect(screen.getByRole("link", { name: "Create one" }).getAttribute("href")).toBe("/register"));
    expect(calls).toEqual([]);
    expect(screen.queryByText("Sign-in failed")).toBeNull();
  });

  it.each<[string, { status: number; body?: unknown } | Error, string]>([
    ["wrong password", { status: 401, body: { detail: "invalid_credentials" } }, "Login failed. Please check your email and password."],
    ["too many wrong passwords", { status: 429, body: { detail: "too_many_attempts" } }, "Too many sign-in attempts. Please wait a minute and try again."],
    ["an unknown code", { status: 403, body: { detail: "email_not_verified" } }, "Login failed. Please try again later."],
    ["a network failure", new TypeError("Failed to fetch"), "Login failed. Please try again later."],
  ])("keeps the form and toasts on %s", async (_, answer, text) => {
    useService({ "POST /auth/login": answer });
    const { calls } = renderPage(<LoginView />, { url: "/login" });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "Ada@Example.test" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.submit(screen.getByRole("button", { name: "Log in" }));
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Log in" })).toHaveProperty("disabled", false);
    expect((screen.getByLabelText("Email") as HTMLInputElement).value).toBe("Ada@Example.test");
    // the e-mail goes out as typed
    expect(sent("/auth/login")[0].body).toEqual({ identifier: "Ada@Example.test", password: "pw" });
    expect(calls).toEqual([]);
  });

  it.each([
    ["/login?next=%2Fonboarding", true, "/today"],
    ["/login?next=%2Fonboarding", false, "/onboarding"],
    ["/login?next=%2F%2Fevil", false, "/onboarding"],
    ["/login?next=%2Ftasks", false, "/tasks"],
  ])("after signing in on %s with onboarding completed %s goes to %s", async (url, completed, target) => {
    useService({
      "POST /auth/login": { status: 200, body: { user: { id: "u1", display_name: "A" } } },
      "GET /onboarding/status": { status: 200, body: { onboarding_completed: completed } },
    });
    const { calls } = renderPage(<LoginView />, { url });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "a@b.test" } });
    fireEvent.change(screen.getByLabelText("Password"), { target: { value: "pw" } });
    fireEvent.submit(screen.getByRole("button", { name: "Log in" }));
    await waitFor(() => expect(calls).toEqual([["replace", target]]));
  });
});

describe("provider sign-in in the desktop window", () => {
  type W = Record<string, unknown>;
  let opened: string[];

  beforeEach(() => {
    opened = [];
    const invoke = async (cmd: string, args: { url?: string }) => {
      if (cmd === "plugin:os|platform") return "linux";
      if (cmd === "plugin:opener|open_url") {
        opened.push(String(args.url));
        return null;
      }
      throw new Error(`unexpected ${cmd}`);
    };
    (window as unknown as W).__LARKSPAN_INTERNALS__ = { invoke };
  });
  afterEach(() => {
    delete (window as unknown as W).__LARKSPAN_INTERNALS__;
  });

  const pendingFlows = () => Object.keys(JSON.parse(localStorage.getItem("larkspan.desktop-auth.pending") ?? "{}"));

  it("waits for the browser with a way to cancel, which forgets the flow and brings the buttons back", async () => {
    useService({});
    const { calls } = renderPage(<LoginView />, { url: "/login?next=%2Ftasks" });
    fireEvent.click(screen.getByRole("button", { name: "Continue with Google" }));
    const waiting = await screen.findByRole("status");
    expect(waiting.textContent).toContain("Finish signing in in your browser");
    expect(waiting.textContent).toContain("Continue with Google in the browser window that opened.");
    expect(opened).toHaveLength(1);
    expect(opened[0]).toMatch(/\/api\/v1\/auth\/google\/desktop\/start\?next=%2Ftasks&failure_path=%2Flogin%3Fnext%3D%252Ftasks&desktop_flow_id=/);
    const flowId = new URL(opened[0]).searchParams.get("desktop_flow_id");
    expect(pendingFlows()).toEqual([flowId]);
    const cancel = screen.getByRole("button", { name: "Cancel" });
    expect(document.activeElement).toBe(cancel);

    fireEvent.click(cancel);
    expect(pendingFlows()).toEqual([]);
    expect(screen.queryByRole("status")).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Continue with Google" }));
    expect(calls).toEqual([]);
  }, 30_000);

  it("stops waiting when the flow expires", async () => {
    useService({});
    renderPage(<LoginView />, { url: "/login" });
    // Fake timers that still move with the clock, so the waits below keep polling.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"], shouldAdvanceTime: true });
    try {
      fireEvent.click(screen.getByRole("button", { name: "Continue with Apple ID" }));
      expect((await screen.findByRole("status")).textContent).toContain("Continue with Apple");
      await act(() => vi.advanceTimersByTimeAsync(600_000));
      expect(screen.queryByRole("status")).toBeNull();
      expect(screen.getByRole("button", { name: "Continue with Apple ID" })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  }, 30_000);
});

function fillRegistration(password: string, confirmation = password) {
  fireEvent.change(screen.getByLabelText("Display name"), { target: { value: "Ada" } });
  fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ada@example.test" } });
  fireEvent.change(screen.getByLabelText("Password (at least 8 characters)"), { target: { value: password } });
  fireEvent.change(screen.getByLabelText("Confirm password"), { target: { value: confirmation } });
  fireEvent.submit(screen.getByRole("button", { name: "Sign up" }));
}

describe("registration page", () => {
  it.each([
    ["abcd1234", "abcd1243", "The two passwords do not match."],
    ["abc12", "abc12", "Password must be at least 8 characters."],
    ["12345678", "12345678", "Password must include at least 1 letter."],
    ["abcdefgh", "abcdefgh", "Password must include at least 1 number."],
  ])("refuses %j / %j before sending anything", async (password, confirmation, text) => {
    useService({});
    renderPage(<RegisterView />, { url: "/register" });
    fillRegistration(password, confirmation);
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(sent("/auth/register")).toEqual([]);
  });

  it.each<[string, { status: number; body?: unknown } | Error, string]>([
    ["a taken address", { status: 409, body: { detail: "email_already_exists" } }, "That email address is already registered."],
    [
      "an address that cannot be made one",
      { status: 422, body: { detail: "invalid_email" } },
      "That email address cannot be used. Please check it and try again.",
    ],
    ["a 502 without a code", { status: 502 }, "Sign-up failed. Please try again in a moment."],
    ["a network failure", new TypeError("Failed to fetch"), "Sign-up failed. Please try again in a moment."],
  ])("shows %s in the error box", async (_, answer, text) => {
    useService({ "POST /auth/register": answer });
    renderPage(<RegisterView />, { url: "/register" });
    fillRegistration("abcd1234");
    expect((await screen.findByRole("alert")).textContent).toBe(text);
    expect(screen.getByRole("button", { name: "Sign up" })).toHaveProperty("disabled", false);
  });

  it.each([
    [false, true],
    [true, false],
  ])("after sending a verification mail (required %s) offers continuing: %s", async (required, continues) => {
    useService({
      "POST /auth/register": {
        status: 201,
        body: { user: required ? null : { id: "u1", display_name: "Ada" }, email_verification_sent: true, email_verification_required: required },
      },
    });
    const { calls } = renderPage(<RegisterView />, { url: "/register?next=%2Ftasks" });
    fillRegistration("abcd1234");
    expect(await screen.findByText("Check your inbox")).toBeTruthy();
    const notice = required ? "Please verify your email before continuing." : "You can also finish verification later.";
    expect(screen.getByText(`We sent a verification link to ada@example.test. ${notice}`)).toBeTruthy();
    expect(screen.getByRole("link", { name: "Back to login" }).getAttribute("href")).toBe("/login?next=%2Ftasks");
    const button = screen.queryByRole("button", { name: "Continue into the app" });
    expect(button !== null).toBe(continues);
    if (button) {
      fireEvent.click(button);
      expect(calls).toEqual([["replace", "/tasks"]]);
    }
  });

  it("shows a provider error in the error box, not as a toast", async () => {
    useService({});
    const { calls } = renderPage(<RegisterView />, { url: "/register?thirdPartyAuthProvider=apple&thirdPartyAuthError=email_conflict" });
    expect((await screen.findByRole("alert")).textContent).toBe("That email address is already linked to another account.");
    expect(calls).toEqual([["replace", "/register"]]);
    expect(screen.queryByText("Sign-in failed")).toBeNull();
  });
});

async function fillReset(password: string, confirmation = password) {
  fireEvent.change(await screen.findByLabelText("新密码"), { target: { value: password } });
  fireEvent.change(screen.getByLabelText("确认新密码"), { target: { value: confirmation } });
  fireEvent.submit(screen.getByRole("button", { name: "重置密码" }));
}

describe("forgot-password page", () => {
  it("says when too many reset mails were asked for the address", async () => {
    useService({ "POST /auth/forgot-password": { status: 429, body: { detail: "too_many_requests", retry_after: 3000 } } });
    renderPage(<ForgotPasswordView />, { url: "/forgot-password" });
    fireEvent.change(screen.getByLabelText("Account email"), { target: { value: "ada@example.test" } });
    fireEvent.submit(screen.getByRole("button", { name: "Send reset link" }));
    expect(await screen.findByText("Too many reset emails were asked for this address. Please try again later.")).toBeTruthy();
    expect((screen.getByLabelText("Account email") as HTMLInputElement).value).toBe("ada@example.test");
  });
});

describe("reset-password page", () => {
  it("shows the invalid-link view without a token and sends nothing", async () => {
    useService({});
    renderPage(<ResetPasswordView />, { url: "/reset-password" });
    expect(await screen.findByText("无法重置密码")).toBeTruthy();
    expect(screen.getByText("重置链接无效")).toBeTruthy();
    expect(service.requests.filter((r) => r.path.startsWith("/auth/") && r.path !== "/auth/me")).toEqual([]);
  });

  it.each([
    ["token_expired", "重置链接已过期，请重新申请"],
    ["token_already_used", "此链接已被使用"],
    ["invalid_token", "重置链接无效"],
    ["something_else", "something_else"],
  ])("a link refused with %s shows %s", async (code, text) => {
    useService({ "POST /auth/validate-reset-token": { status: 400, body: { detail: code } } });
    renderPage(<ResetPasswordView />, { url: "/reset-password?token=t" });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.getByText("无法重置密码")).toBeTruthy();
  });

  it("refuses a confirmation that differs and sends nothing", async () => {
    useService({ "POST /auth/validate-reset-token": { status: 200, body: { ok: true, email: "ada@example.test" } } });
    renderPage(<ResetPasswordView />, { url: "/reset-password?token=t" });
    expect(await screen.findByText("账号：ada@example.test")).toBeTruthy();
    await fillReset("abcd1234", "abcd1235");
    expect((await screen.findByRole("alert")).textContent).toBe("两次输入的密码不一致");
    expect(sent("/auth/reset-password")).toEqual([]);
  });

  it.each<[string, string, string]>([
    ["password_missing_digit", "form", "密码需要至少包含 1 个数字"],
    ["token_expired", "error", "重置链接已过期，请重新申请"],
    ["token_already_used", "error", "此链接已被使用"],
  ])("a reset refused with %s ends in the %s view", async (code, view, text) => {
    useService({
      "POST /auth/validate-reset-token": { status: 200, body: { ok: true } },
      "POST /auth/reset-password": { status: 400, body: { detail: code } },
    });
    renderPage(<ResetPasswordView />, { url: "/reset-password?token=t" });
    await fillReset("abcd1234");
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "重置密码" }) !== null).toBe(view === "form");
    expect(sent("/auth/reset-password")[0].body).toEqual({ token: "t", new_password: "abcd1234" });
  });

  it("ends in the success view", async () => {
    useService({
      "POST /auth/validate-reset-token": { status: 200, body: { ok: true } },
      "POST /auth/reset-password": { status: 200, body: { ok: true } },
    });
    renderPage(<ResetPasswordView />, { url: "/reset-password?token=t" });
    await fillReset("abcd1234");
    expect(await screen.findByText("密码重置成功！")).toBeTruthy();
  });
});

describe("verify-email page", () => {
  it("shows the invalid-link text without a token and sends nothing", async () => {
    useService({});
    renderPage(<VerifyEmailView />, { url: "/verify-email" });
    expect(await screen.findByText("Invalid verification link")).toBeTruthy();
    expect(sent("/auth/verify-email")).toEqual([]);
  });

  it.each<[{ status: number; body?: unknown }, string, string | null]>([
    [{ status: 200, body: { ok: true, email: "ada@example.test" } }, "Verification complete", "Email: ada@example.test"],
    [{ status: 200, body: { ok: true } }, "Verification complete", null],
    [{ status: 200, body: { ok: false } }, "Verification failed. Please try again in a moment.", null],
    [{ status: 400, body: { detail: "token_already_used" } }, "This link has already been used. Your email may already be verified.", null],
    [{ status: 400, body: { detail: "token_expired" } }, "This verification link has expired. Please request a new one.", null],
  ])("answers %j with %s", async (answer, text, emailLine) => {
    useService({ "POST /auth/verify-email": answer });
    renderPage(<VerifyEmailView />, { url: "/verify-email?token=t" });
    expect(await screen.findByText(text)).toBeTruthy();
    expect(screen.queryByText(/^Email: /)?.textContent ?? null).toBe(emailLine);
    expect(sent("/auth/verify-email")).toHaveLength(1);
  });
});
