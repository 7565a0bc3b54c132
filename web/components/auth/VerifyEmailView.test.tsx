// @vitest-environment jsdom
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { VerifyEmailView } from "@/components/auth/VerifyEmailView";
import { held, ok, renderPage, serviceFetch } from "@/test/harness";

const SIGNED_IN = { "GET /auth/me": ok({ user: { id: "u1", display_name: "Ada" } }) };
const SIGNED_OUT = { "GET /auth/me": { status: 401, body: { detail: "not_authenticated" } } };

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("verify-email: Start using the app", () => {
  it.each([
    ["signed out", "/login", SIGNED_OUT, {}],
    ["signed in, onboarding done", "/today", SIGNED_IN, { "GET /onboarding/status": ok({ onboarding_completed: true }) }],
    ["signed in, onboarding open", "/onboarding", SIGNED_IN, { "GET /onboarding/status": ok({ onboarding_completed: false }) }],
    ["signed in, onboarding status unknown", "/today", SIGNED_IN, { "GET /onboarding/status": { status: 500, body: {} } }],
  ])("%s goes to %s", async (_who, destination, me, status) => {
    const service = serviceFetch({ ...me, ...status, "POST /auth/verify-email": ok({ ok: true, email: "ada@example.test" }) });
    vi.stubGlobal("fetch", service.fetcher);
    const { calls } = renderPage(<VerifyEmailView />, { url: "/verify-email?token=t" });
    await waitFor(() => expect(service.requests.some((r) => r.path === "/auth/me")).toBe(true));
    fireEvent.click(await screen.findByRole("button", { name: "Start using the app" }));
    await waitFor(() => expect(calls).toEqual([["push", destination]]));
  });

  it("a session check still out when the button is pressed is waited for, not taken as signed out", async () => {
    const me = held(ok({ user: { id: "u1", display_name: "Ada" } }));
    const service = serviceFetch({
      "GET /auth/me": me,
      "GET /onboarding/status": ok({ onboarding_completed: true }),
      "POST /auth/verify-email": ok({ ok: true }),
    });
    vi.stubGlobal("fetch", service.fetcher);
    const { calls } = renderPage(<VerifyEmailView />, { url: "/verify-email?token=t" });
    fireEvent.click(await screen.findByRole("button", { name: "Start using the app" }));
    expect(calls).toEqual([]);
    me.release();
    await waitFor(() => expect(calls).toEqual([["push", "/today"]]));
  });
});
