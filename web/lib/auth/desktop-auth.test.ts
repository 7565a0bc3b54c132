// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { handleDesktopAuthCallbackUrl } from "@/lib/auth/desktop-callback";
import {
  PENDING_DESKTOP_AUTH_STORAGE_KEY,
  clearPendingDesktopAuthFlow,
  codeChallengeOf,
  createPendingDesktopAuthFlow,
  getPendingDesktopAuthFlow,
} from "@/lib/auth/desktop-flow";
import { buildThirdPartyDesktopAuthStartHref } from "@/lib/auth/third-party";
import { appendThirdPartyAuthError, buildThirdPartyAuthCompletePath } from "@/lib/auth/third-party-links";

const T0 = 1_700_000_000_000;

beforeEach(() => window.localStorage.clear());

describe("desktop sign-in flow store", () => {
  it("derives the challenge as base64url SHA-256 of the verifier text", async () => {
    // the published PKCE example pair
    expect(await codeChallengeOf("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk")).toBe("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    expect(await codeChallengeOf("0".repeat(64))).toMatch(/^[A-Za-z0-9_-]{43}$/);
  });

  it("stores a flow with a fresh 64-digit verifier whose challenge it hands out", async () => {
    const a = await createPendingDesktopAuthFlow("google", { nextPath: "/today", failurePath: "//evil.test" }, T0);
    const b = await createPendingDesktopAuthFlow("apple", {}, T0);
    expect(a.desktopFlowId).toMatch(/^[0-9a-f]{32}$/);
    expect(a.desktopFlowId).not.toBe(b.desktopFlowId);
    const flow = getPendingDesktopAuthFlow(a.desktopFlowId, T0);
    expect(flow).toMatchObject({ provider: "google", nextPath: "/today", failurePath: "/login", createdAt: T0 });
    expect(flow?.codeVerifier).toMatch(/^[0-9a-f]{64}$/);
    expect(await codeChallengeOf(flow!.codeVerifier)).toBe(a.desktopCodeChallenge);
    expect(getPendingDesktopAuthFlow(b.desktopFlowId, T0)?.codeVerifier).not.toBe(flow?.codeVerifier);
  });

  it("keeps a flow exactly ten minutes old and drops it one millisecond later", async () => {
    const { desktopFlowId } = await createPendingDesktopAuthFlow("apple", {}, T0);
    expect(getPendingDesktopAuthFlow(` ${desktopFlowId} `, T0 + 600_000)).not.toBeNull();
    expect(getPendingDesktopAuthFlow(desktopFlowId, T0 + 600_001)).toBeNull();
    // the expired entry was written out of the store, not only hidden
    expect(JSON.parse(window.localStorage.getItem(PENDING_DESKTOP_AUTH_STORAGE_KEY)!)).toEqual({});
  });

  it("reads a broken store as empty and clears single flows", async () => {
    for (const broken of ["not json", "[1,2]", "null", '{"x":{"provider":"evil"}}']) {
      window.localStorage.setItem(PENDING_DESKTOP_AUTH_STORAGE_KEY, broken);
      expect(getPendingDesktopAuthFlow("x", T0)).toBeNull();
    }
    const { desktopFlowId } = await createPendingDesktopAuthFlow("apple", {}, T0);
    clearPendingDesktopAuthFlow("");
    expect(getPendingDesktopAuthFlow(desktopFlowId, T0)).not.toBeNull();
    clearPendingDesktopAuthFlow(desktopFlowId);
    expect(getPendingDesktopAuthFlow(desktopFlowId, T0)).toBeNull();
  });
});

describe("desktop sign-in addresses", () => {
  it("builds the desktop start address with its query in order", () => {
    const href = buildThirdPartyDesktopAuthStartHref("http://127.0.0.1:5066", "google", {
      failurePath: "/register",
      desktopFlowId: " f1 ",
      desktopCodeChallenge: "c1",
    });
    const url = new URL(href);
    expect(url.origin + url.pathname).toBe("http://127.0.0.1:5066/api/v1/auth/google/desktop/start");
    expect(url.search).toBe("?failure_path=%2Fregister&desktop_flow_id=f1&desktop_code_challenge=c1");
    expect(
      new URL(
        buildThirdPartyDesktopAuthStartHref("http://h", "apple", { nextPath: "/today", inviteCode: " inv ", desktopFlowId: "f", desktopCodeChallenge: "c" }),
      ).search,
    ).toBe("?next=%2Ftoday&failure_path=%2Flogin&invite_code=inv&desktop_flow_id=f&desktop_code_challenge=c");
    expect(() => buildThirdPartyDesktopAuthStartHref("http://h", "apple", { desktopFlowId: " ", desktopCodeChallenge: "c" })).toThrow(
      "desktopFlowId and desktopCodeChallenge are required",
    );
  });

  it.each([
    ["/login", "apple", "cancelled", "/login?thirdPartyAuthProvider=apple&thirdPartyAuthError=cancelled"],
    ["/onboarding?step=1#top", "google", "failed", "/onboarding?step=1&thirdPartyAuthProvider=google&thirdPartyAuthError=failed#top"],
    ["/x?thirdPartyAuthError=old&thirdPartyAuthProvider=apple", "google", "new", "/x?thirdPartyAuthError=new&thirdPartyAuthProvider=google"],
    ["https://evil.test/", "apple", "failed", "/login?thirdPartyAuthProvider=apple&thirdPartyAuthError=failed"],
  ])("appends the error to %s", (path, provider, code, expected) => {
    expect(appendThirdPartyAuthError(path, provider, code)).toBe(expected);
  });

  it("builds the completion path only with a safe return path", () => {
    expect(buildThirdPartyAuthCompletePath("/today")).toBe("/auth/complete?next=%2Ftoday");
    expect(buildThirdPartyAuthCompletePath("//evil.test")).toBe("/auth/complete");
  });
});

describe("desktop sign-in callback", () => {
  async function run(link: string, now = T0) {
    const replaced: string[] = [];
    const handled = await handleDesktopAuthCallbackUrl(link, { now, replace: (p) => replaced.push(p) });
    return { handled, replaced };
  }

  it("carries a grant for a stored flow on to the completion page, keeping the flow", async () => {
    const { desktopFlowId } = await createPendingDesktopAuthFlow("apple", { nextPath: null }, T0);
    const result = await run(`larkspan://auth/desktop/callback?desktop_flow_id=${desktopFlowId}&thirdPartyAuthProvider=apple&desktop_grant=g1&next=%2Ftoday`);
    expect(result).toEqual({
      handled: true,
      replaced: [`/auth/complete?next=%2Ftoday&desktop_grant=g1&desktop_flow_id=${desktopFlowId}&thirdPartyAuthProvider=apple&failure_path=%2Flogin`],
    });
    expect(getPendingDesktopAuthFlow(desktopFlowId, T0)).not.toBeNull();
  });

  it("turns a provider error into the failure page and forgets the flow", async () => {
    const { desktopFlowId } = await createPendingDesktopAuthFlow("apple", { failurePath: "/onboarding?step=1" }, T0);
    const result = await run(`larkspan://auth/desktop/callback?desktop_flow_id=${desktopFlowId}&thirdPartyAuthError=cancelled`);
    expect(result).toEqual({
      handled: true,
      replaced: ["/onboarding?step=1&thirdPartyAuthProvider=apple&thirdPartyAuthError=cancelled"],
    });
    expect(getPendingDesktopAuthFlow(desktopFlowId, T0)).toBeNull();
    // no grant and no error counts as a failure without a code
    const other = await createPendingDesktopAuthFlow("google", {}, T0);
    expect((await run(`larkspan://auth/desktop/callback?desktop_flow_id=${other.desktopFlowId}`)).replaced).toEqual([
      "/login?thirdPartyAuthProvider=google&thirdPartyAuthError=failed",
    ]);
  });

  it("handles links for unknown or expired flows by what the link itself names", async () => {
    expect((await run("larkspan://auth/desktop/callback?desktop_flow_id=unknown&desktop_grant=g&next=%2Ftoday")).replaced).toEqual(["/login?next=%2Ftoday"]);
    const { desktopFlowId } = await createPendingDesktopAuthFlow("google", {}, T0);
    const late = await run(`larkspan://auth/desktop/callback?desktop_flow_id=${desktopFlowId}&desktop_grant=g`, T0 + 600_001);
    expect(late.replaced).toEqual(["/login"]);
  });

  it.each([
    "larkspan://auth/desktop/callback?desktop_grant=g&thirdPartyAuthProvider=apple",
    "larkspan://auth/desktop/callback?desktop_flow_id=%20%20",
    "larkspan://other/path?desktop_flow_id=f",
    "https://example.test/auth/desktop/callback?desktop_flow_id=f",
    "not a url",
  ])("ignores %s", async (link) => {
    expect(await run(link)).toEqual({ handled: false, replaced: [] });
  });
});
