// @vitest-environment jsdom
import { cleanup, fireEvent, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { VerifyEmailView } from "@/components/auth/VerifyEmailView";
import { held, ok, renderPage, serviceFetch } from "@/test/harness";
import { loadMessages } from "@/lib/locale/messages";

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

// A refused token: the token's own codes have the page's texts, another code the interface knows is said
// in its language, a text that is no code is the service's own, and no text at all is the generic one.
describe("verify-email: a refused token", () => {
  it.each<[string, "en-US" | "fr-FR", unknown, (m: Record<string, Record<string, string>>) => string]>([
    ["expired", "fr-FR", { detail: "token_expired" }, (m) => m.VerifyEmailPage.expiredLink],
    ["already used", "en-US", { detail: "token_already_used" }, (m) => m.VerifyEmailPage.alreadyUsed],
    ["invalid", "fr-FR", { detail: "invalid_token" }, (m) => m.VerifyEmailPage.invalidLink],
    ["a known code, French", "fr-FR", { detail: "too_many_requests" }, (m) => m.Errors.busy],
    ["a known code, English", "en-US", { detail: "internal_error" }, (m) => m.Errors.internal],
    ["an unknown code", "fr-FR", { detail: "mailbox_frozen" }, () => "mailbox_frozen"],
    ["the service's own text", "fr-FR", { detail: "Verification is paused for maintenance." }, () => "Verification is paused for maintenance."],
  ])("%s", async (_name, locale, body, expected) => {
    const messages = await loadMessages(locale);
    vi.stubGlobal("fetch", serviceFetch({ ...SIGNED_OUT, "POST /auth/verify-email": { status: 400, body } }).fetcher);
    renderPage(<VerifyEmailView />, { url: "/verify-email?token=t", locale, messages });
    const texts = messages as unknown as Record<string, Record<string, string>>;
    await screen.findByRole("heading", { name: texts.VerifyEmailPage.errorTitle });
    expect(screen.getByText(expected(texts))).toBeTruthy();
  });
});
