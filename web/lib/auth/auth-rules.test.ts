// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { loginErrorKey, registerErrorKey } from "@/lib/auth/error-keys";
import { HANDLED_CALLBACKS_STORAGE_KEY, shouldPassOnDeepLink } from "@/lib/auth/handled-callbacks";
import { findPasswordProblem } from "@/lib/auth/password-rules";
import { resolvePostSignInDestination } from "@/lib/auth/post-sign-in";
import { normalizeSafeReturnPath } from "@/lib/auth/return-path";
import {
  buildThirdPartyAuthStartHref,
  getThirdPartyAuthError,
  getThirdPartyAuthErrorMessageKey,
  getThirdPartyAuthProviderMessageKey,
} from "@/lib/auth/third-party";
import { buildLoginFailurePath, buildRegisterFailurePath } from "@/lib/auth/third-party-links";

describe("normalizeSafeReturnPath", () => {
  it.each<[unknown, string | null]>([
    ["/today", "/today"],
    ["  /today  ", "/today"],
    ["/", "/"],
    ["/tasks?x=1#y", "/tasks?x=1#y"],
    ["//evil.test", null],
    ["/\\evil.test", null],
    // browsers drop tabs and line breaks and read "\" as "/": each of these would leave the origin
    ["/\t/evil.test", null],
    ["/\n/evil.test", null],
    ["/\r/evil.test", null],
    ["/a\\b", null],
    ["/a\u0000b", null],
    ["https://evil.test/x", null],
    ["javascript:alert(1)", null],
    ["today", null],
    ["", null],
    ["   ", null],
    [null, null],
    [undefined, null],
    [42, null],
  ])("%j gives %j", (value, expected) => {
    expect(normalizeSafeReturnPath(value)).toBe(expected);
  });
});

describe("password rules", () => {
  it.each<[string, string, string | null]>([
    ["abcd1234", "abcd1235", "mismatch"],
    ["abc12", "abc12", "tooShort"],
    ["abcdefgh", "abcdefgh", "missingDigit"],
    ["12345678", "12345678", "missingLetter"],
    // only ASCII letters count
    ["éééé1234", "éééé1234", "missingLetter"],
    ["１２３４abcd", "１２３４abcd", "missingDigit"],
    ["abcd1234", "abcd1234", null],
  ])("%j / %j gives %j", (password, confirmation, expected) => {
    expect(findPasswordProblem(password, confirmation)).toBe(expected);
  });
});

describe("error texts", () => {
  it.each([
    ["invalid_credentials", "errors.invalidCredentials"],
    ["phone_not_registered", "errors.phone_not_registered"],
    ["phoneChallengeMissing", "errors.phoneChallengeMissing"],
    ["email_not_verified", "errors.fallback"],
    ["Failed to fetch", "errors.fallback"],
    ["toString", "errors.fallback"],
  ])("login %j reads %s", (message, key) => {
    expect(loginErrorKey(message)).toBe(key);
  });

  it.each([
    ["email_already_exists", "errors.email_already_exists"],
    ["password_missing_digit", "errors.password_missing_digit"],
    ["challengeMissing", "errors.challengeMissing"],
    ["invalid_credentials", "errors.fallback"],
    ["Request failed: 502", "errors.fallback"],
  ])("registration %j reads %s", (message, key) => {
    expect(registerErrorKey(message)).toBe(key);
  });

  it.each([
    ["cancelled", "errors.cancelled"],
    ["account_locked", "errors.accountLocked"],
    ["session_invalid", "errors.sessionInvalid"],
    ["browser_unavailable", "errors.browserUnavailable"],
    ["boom", "errors.failed"],
    ["constructor", "errors.failed"],
  ])("provider error %j reads %s", (code, key) => {
    expect(getThirdPartyAuthErrorMessageKey(code)).toBe(key);
  });

  it.each([
    ["google", "providers.google"],
    ["apple", "providers.apple"],
    ["other", "providers.apple"],
  ])("provider %j is named by %s", (provider, key) => {
    expect(getThirdPartyAuthProviderMessageKey(provider)).toBe(key);
  });

  it.each<[string, unknown]>([
    ["thirdPartyAuthProvider=google&thirdPartyAuthError=account_locked", { provider: "google", errorCode: "account_locked" }],
    ["thirdPartyAuthProvider=apple&thirdPartyAuthError=%20boom%20", { provider: "apple", errorCode: "boom" }],
    ["thirdPartyAuthProvider=github&thirdPartyAuthError=boom", null],
    ["thirdPartyAuthError=boom", null],
    ["thirdPartyAuthProvider=apple&thirdPartyAuthError=", null],
  ])("query %j gives %j", (query, expected) => {
    expect(getThirdPartyAuthError(new URLSearchParams(query))).toEqual(expected);
  });
});

describe("sign-in paths", () => {
  it.each<[string | null, string, string]>([
    ["/tasks", "/login?next=%2Ftasks", "/register?next=%2Ftasks"],
    ["/tasks?a=1&b=2", "/login?next=%2Ftasks%3Fa%3D1%26b%3D2", "/register?next=%2Ftasks%3Fa%3D1%26b%3D2"],
    ["//evil", "/login", "/register"],
    [null, "/login", "/register"],
  ])("next %j", (next, login, register) => {
    expect(buildLoginFailurePath(next)).toBe(login);
    expect(buildRegisterFailurePath(next)).toBe(register);
  });

  it("builds the web start address with only the meaningful parameters", () => {
    expect(buildThirdPartyAuthStartHref("http://127.0.0.1:5066", "google", { nextPath: "//evil", failurePath: "/register", inviteCode: "  " })).toBe(
      "http://127.0.0.1:5066/api/v1/auth/google/start?failure_path=%2Fregister",
    );
    expect(buildThirdPartyAuthStartHref("http://127.0.0.1:5066", "apple", { nextPath: "/tasks", inviteCode: " INV " })).toBe(
      "http://127.0.0.1:5066/api/v1/auth/apple/start?next=%2Ftasks&failure_path=%2Flogin&invite_code=INV",
    );
  });

  it.each<[string | null, { onboarding_completed?: unknown } | Error, string]>([
    [null, { onboarding_completed: true }, "/today"],
    [null, { onboarding_completed: false }, "/onboarding"],
    [null, new Error("offline"), "/today"],
    ["/onboarding", { onboarding_completed: true }, "/today"],
    ["/onboarding", { onboarding_completed: false }, "/onboarding"],
    ["/onboarding/step", new Error("offline"), "/onboarding/step"],
    ["/tasks", { onboarding_completed: false }, "/tasks"],
  ])("after sign-in with return path %j and status %j the page goes to %s", async (returnPath, status, expected) => {
    const getStatus = async () => {
      if (status instanceof Error) throw status;
      return status;
    };
    expect(await resolvePostSignInDestination(returnPath, getStatus)).toBe(expected);
  });
});

describe("desktop callback links", () => {
  const callback = "larkspan://auth/desktop/callback?desktop_flow_id=abc&desktop_grant=g";

  it("passes a callback on once within ten minutes, and again after that", () => {
    sessionStorage.clear();
    const t0 = 1_700_000_000_000;
    expect(shouldPassOnDeepLink(`  ${callback}  `, sessionStorage, t0)).toBe(callback);
    expect(shouldPassOnDeepLink(callback, sessionStorage, t0 + 60_000)).toBeNull();
    // an entry exactly ten minutes old still counts
    expect(shouldPassOnDeepLink(callback, sessionStorage, t0 + 600_000)).toBeNull();
    expect(shouldPassOnDeepLink(callback, sessionStorage, t0 + 600_001)).toBe(callback);
  });

  it("always passes other links on and reads a broken store as empty", () => {
    sessionStorage.setItem(HANDLED_CALLBACKS_STORAGE_KEY, "[1,2]");
    expect(shouldPassOnDeepLink("larkspan://task/1", sessionStorage)).toBe("larkspan://task/1");
    expect(shouldPassOnDeepLink("larkspan://task/1", sessionStorage)).toBe("larkspan://task/1");
    expect(shouldPassOnDeepLink(callback, sessionStorage)).toBe(callback);
    expect(Object.keys(JSON.parse(sessionStorage.getItem(HANDLED_CALLBACKS_STORAGE_KEY) ?? "{}"))).toEqual([callback]);
  });
});
