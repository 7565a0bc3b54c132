import { normalizeSafeReturnPath } from "@/lib/auth/return-path";

// The names and addresses of a provider sign-in that both its start and the desktop callback use.

export const APPLE_PROVIDER = "apple";
export const GOOGLE_PROVIDER = "google";
export type ThirdPartyAuthProvider = typeof APPLE_PROVIDER | typeof GOOGLE_PROVIDER;

export const THIRD_PARTY_AUTH_NEXT_QUERY_PARAM = "next";
export const THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM = "failure_path";
export const THIRD_PARTY_AUTH_INVITE_CODE_QUERY_PARAM = "invite_code";
export const THIRD_PARTY_AUTH_ERROR_QUERY_PARAM = "thirdPartyAuthError";
export const THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM = "thirdPartyAuthProvider";
export const THIRD_PARTY_AUTH_DESKTOP_FLOW_ID_QUERY_PARAM = "desktop_flow_id";
export const THIRD_PARTY_AUTH_DESKTOP_GRANT_QUERY_PARAM = "desktop_grant";
export const THIRD_PARTY_AUTH_DESKTOP_CODE_CHALLENGE_QUERY_PARAM = "desktop_code_challenge";
export const THIRD_PARTY_AUTH_NATIVE_PROVIDERS_PATH = "/api/v1/auth/native/providers";
export const THIRD_PARTY_AUTH_DESKTOP_SESSION_REDEEM_PATH = "/api/v1/auth/desktop/session/redeem";
export const THIRD_PARTY_AUTH_COMPLETE_PATH = "/auth/complete";
export const DEFAULT_FAILURE_PATH = "/login";

// Relative addresses are parsed against this and only their path, query and fragment are kept.
export const PLACEHOLDER_ORIGIN = "http://placeholder.invalid";

export function isThirdPartyAuthProvider(value: unknown): value is ThirdPartyAuthProvider {
  return value === APPLE_PROVIDER || value === GOOGLE_PROVIDER;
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

export function buildThirdPartyAuthCompletePath(nextPath?: string | null): string {
  return withNext(THIRD_PARTY_AUTH_COMPLETE_PATH, nextPath);
}

// The failure page with the provider and the error code in its query; earlier values of both are replaced.
export function appendThirdPartyAuthError(path: string | null | undefined, provider: string, errorCode: string): string {
  const url = new URL(normalizeSafeReturnPath(path) ?? DEFAULT_FAILURE_PATH, PLACEHOLDER_ORIGIN);
  url.searchParams.set(THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM, provider);
  url.searchParams.set(THIRD_PARTY_AUTH_ERROR_QUERY_PARAM, errorCode);
  return `${url.pathname}${url.search}${url.hash}`;
}
