import { API_BASE_URL } from "@/lib/api/base-url";
import { normalizeSafeReturnPath } from "@/lib/auth/return-path";
import { getNativeShellDesktopPlatform, getNativeShellMobilePlatform, type NativeShellPlatform } from "@/lib/native/platform";

export const APPLE_PROVIDER = "apple";
export const GOOGLE_PROVIDER = "google";
export type ThirdPartyAuthProvider = typeof APPLE_PROVIDER | typeof GOOGLE_PROVIDER;

export const THIRD_PARTY_AUTH_NEXT_QUERY_PARAM = "next";
export const THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM = "failure_path";
export const THIRD_PARTY_AUTH_INVITE_CODE_QUERY_PARAM = "invite_code";
export const THIRD_PARTY_AUTH_ERROR_QUERY_PARAM = "thirdPartyAuthError";
export const THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM = "thirdPartyAuthProvider";
export const DEFAULT_FAILURE_PATH = "/login";

const WEB_START_PATHS: Record<ThirdPartyAuthProvider, string> = {
  apple: "/api/v1/auth/apple/start",
  google: "/api/v1/auth/google/start",
};

export function isThirdPartyAuthProvider(value: unknown): value is ThirdPartyAuthProvider {
  return value === APPLE_PROVIDER || value === GOOGLE_PROVIDER;
}

type QueryReader = { get(name: string): string | null };

export type ThirdPartyAuthError = { provider: ThirdPartyAuthProvider; errorCode: string };

// A provider sign-in error counts only with a known provider and a non-empty code.
export function getThirdPartyAuthError(query: QueryReader | null | undefined): ThirdPartyAuthError | null {
  if (!query) return null;
  const provider = query.get(THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM)?.trim();
  const errorCode = query.get(THIRD_PARTY_AUTH_ERROR_QUERY_PARAM)?.trim();
  if (!isThirdPartyAuthProvider(provider) || !errorCode) return null;
  return { provider, errorCode };
}
export const readThirdPartyAuthError = getThirdPartyAuthError;

const ERROR_KEYS: Readonly<Record<string, string>> = {
  cancelled: "errors.cancelled",
  provider_not_configured: "errors.providerNotConfigured",
  invite_required: "errors.inviteRequired",
  invalid_invite_code: "errors.invalidInviteCode",
  email_missing: "errors.emailMissing",
  email_conflict: "errors.emailConflict",
  account_conflict: "errors.accountConflict",
  account_unavailable: "errors.accountUnavailable",
  account_locked: "errors.accountLocked",
  session_invalid: "errors.sessionInvalid",
};

// Keys under the ThirdPartyAuth namespace.
export function getThirdPartyAuthErrorMessageKey(errorCode: string): string {
  return Object.prototype.hasOwnProperty.call(ERROR_KEYS, errorCode) ? ERROR_KEYS[errorCode] : "errors.failed";
}

export function getThirdPartyAuthProviderMessageKey(provider: string): string {
  return provider === GOOGLE_PROVIDER ? "providers.google" : "providers.apple";
}

function withNext(path: string, nextPath: string | null | undefined): string {
  const safe = normalizeSafeReturnPath(nextPath);
  return safe === null ? path : `${path}?next=${encodeURIComponent(safe)}`;
}

export function buildLoginFailurePath(nextPath?: string | null): string {
  return withNext("/login", nextPath);
}

export function buildRegisterFailurePath(nextPath?: string | null): string {
  return withNext("/register", nextPath);
}

export type ThirdPartyStartOptions = {
  nextPath?: string | null;
  failurePath?: string | null;
  inviteCode?: string | null;
};

export function buildThirdPartyAuthStartHref(base: string, provider: ThirdPartyAuthProvider, opts: ThirdPartyStartOptions): string {
  const url = new URL(WEB_START_PATHS[provider], "http://placeholder.invalid");
  const next = normalizeSafeReturnPath(opts.nextPath);
  if (next !== null) url.searchParams.set(THIRD_PARTY_AUTH_NEXT_QUERY_PARAM, next);
  url.searchParams.set(THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM, normalizeSafeReturnPath(opts.failurePath) ?? DEFAULT_FAILURE_PATH);
  const invite = opts.inviteCode?.trim();
  if (invite) url.searchParams.set(THIRD_PARTY_AUTH_INVITE_CODE_QUERY_PARAM, invite);
  return new URL(`${url.pathname}${url.search}`, `${base}/`).toString();
}

// Where the sign-in has to leave the embedded view for the system browser.
export async function getExternalBrowserAuthPlatform(): Promise<NativeShellPlatform | null> {
  const desktop = await getNativeShellDesktopPlatform();
  if (desktop) return desktop;
  return getNativeShellMobilePlatform();
}

function navigate(href: string): void {
  window.location.assign(href);
}

async function startThirdPartyLogin(provider: ThirdPartyAuthProvider, opts: ThirdPartyStartOptions): Promise<void> {
  navigate(buildThirdPartyAuthStartHref(API_BASE_URL, provider, opts));
}

export function startAppleLogin(opts: ThirdPartyStartOptions): Promise<void> {
  return startThirdPartyLogin(APPLE_PROVIDER, opts);
}

export function startGoogleLogin(opts: ThirdPartyStartOptions): Promise<void> {
  return startThirdPartyLogin(GOOGLE_PROVIDER, opts);
}
