import { API_BASE_URL } from "@/lib/api/base-url";
import { ApiError } from "@/lib/api/client";
import { authApi } from "@/lib/api/endpoints";
import { handleDesktopAuthCallbackUrl } from "@/lib/auth/desktop-callback";
import { clearPendingDesktopAuthFlow, createPendingDesktopAuthFlow, PENDING_DESKTOP_AUTH_TTL_MS, randomHex } from "@/lib/auth/desktop-flow";
import { normalizeSafeReturnPath } from "@/lib/auth/return-path";
import { getNativeAuthPlatform, getNativeBridgeErrorCode, signInWithNativeApple, signInWithNativeGoogle } from "@/lib/native/auth";
import { invoke } from "@/lib/native/bridge";
import {
  APPLE_PROVIDER,
  GOOGLE_PROVIDER,
  THIRD_PARTY_AUTH_NEXT_QUERY_PARAM,
  THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM,
  THIRD_PARTY_AUTH_INVITE_CODE_QUERY_PARAM,
  THIRD_PARTY_AUTH_ERROR_QUERY_PARAM,
  THIRD_PARTY_AUTH_PROVIDER_QUERY_PARAM,
  THIRD_PARTY_AUTH_DESKTOP_FLOW_ID_QUERY_PARAM,
  THIRD_PARTY_AUTH_DESKTOP_CODE_CHALLENGE_QUERY_PARAM,
  DEFAULT_FAILURE_PATH,
  PLACEHOLDER_ORIGIN,
  isThirdPartyAuthProvider,
  buildThirdPartyAuthCompletePath,
  appendThirdPartyAuthError,
  type ThirdPartyAuthProvider,
} from "@/lib/auth/third-party-links";
import { getNativeShellDesktopPlatform, getNativeShellMobilePlatform, type NativeShellPlatform } from "@/lib/native/platform";

const WEB_START_PATHS: Record<ThirdPartyAuthProvider, string> = {
  apple: "/api/v1/auth/apple/start",
  google: "/api/v1/auth/google/start",
};

const DESKTOP_START_PATHS: Record<ThirdPartyAuthProvider, string> = {
  apple: "/api/v1/auth/apple/desktop/start",
  google: "/api/v1/auth/google/desktop/start",
};

const NATIVE_EXCHANGE_PATHS: Record<ThirdPartyAuthProvider, string> = {
  apple: "/api/v1/auth/apple/native/exchange",
  google: "/api/v1/auth/google/native/exchange",
};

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

// The shell's URL opener rejects with this code when no browser could be started for the address.
export const BROWSER_UNAVAILABLE = "browser_unavailable";

const ERROR_KEYS: Readonly<Record<string, string>> = {
  [BROWSER_UNAVAILABLE]: "errors.browserUnavailable",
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

export type ThirdPartyStartOptions = {
  nextPath?: string | null;
  failurePath?: string | null;
  inviteCode?: string | null;
};

function startUrl(path: string, opts: ThirdPartyStartOptions): URL {
  const url = new URL(path, PLACEHOLDER_ORIGIN);
  const next = normalizeSafeReturnPath(opts.nextPath);
  if (next !== null) url.searchParams.set(THIRD_PARTY_AUTH_NEXT_QUERY_PARAM, next);
  url.searchParams.set(THIRD_PARTY_AUTH_FAILURE_PATH_QUERY_PARAM, normalizeSafeReturnPath(opts.failurePath) ?? DEFAULT_FAILURE_PATH);
  const invite = opts.inviteCode?.trim();
  if (invite) url.searchParams.set(THIRD_PARTY_AUTH_INVITE_CODE_QUERY_PARAM, invite);
  return url;
}

function resolveAgainst(base: string, url: URL): string {
  return new URL(`${url.pathname}${url.search}`, `${base}/`).toString();
}

export function buildThirdPartyAuthStartHref(base: string, provider: ThirdPartyAuthProvider, opts: ThirdPartyStartOptions): string {
  return resolveAgainst(base, startUrl(WEB_START_PATHS[provider], opts));
}

export function buildThirdPartyDesktopAuthStartHref(
  base: string,
  provider: ThirdPartyAuthProvider,
  opts: ThirdPartyStartOptions & { desktopFlowId?: string | null; desktopCodeChallenge?: string | null },
): string {
  const flowId = opts.desktopFlowId?.trim() ?? "";
  const challenge = opts.desktopCodeChallenge?.trim() ?? "";
  if (!flowId || !challenge) throw new Error("desktopFlowId and desktopCodeChallenge are required");
  const url = startUrl(DESKTOP_START_PATHS[provider], opts);
  url.searchParams.set(THIRD_PARTY_AUTH_DESKTOP_FLOW_ID_QUERY_PARAM, flowId);
  url.searchParams.set(THIRD_PARTY_AUTH_DESKTOP_CODE_CHALLENGE_QUERY_PARAM, challenge);
  return resolveAgainst(base, url);
}

export function buildThirdPartyNativeExchangePath(provider: ThirdPartyAuthProvider): string {
  return NATIVE_EXCHANGE_PATHS[provider];
}

// Where the sign-in has to leave the embedded view for the system browser.
export async function getExternalBrowserAuthPlatform(): Promise<NativeShellPlatform | null> {
  const desktop = await getNativeShellDesktopPlatform();
  if (desktop) return desktop;
  return getNativeShellMobilePlatform();
}

export async function openDesktopAuthInSystemBrowser(url: string): Promise<void> {
  await invoke("plugin:opener|open_url", { url });
}

export async function startMacOsAppleDesktopAuthSession(url: string, callbackScheme = "larkspan"): Promise<string> {
  return invoke<string>("desktop_auth_sign_in_with_apple", { payload: { startUrl: url, callbackScheme } });
}

export function getDesktopAuthErrorCode(error: unknown): string {
  return getNativeBridgeErrorCode(error);
}

function navigate(href: string): void {
  window.location.assign(href);
}

function serviceDetail(error: unknown): string | null {
  if (!(error instanceof ApiError)) return null;
  const detail = (error.body as { detail?: unknown } | null | undefined)?.detail;
  return typeof detail === "string" && detail.trim() ? detail : null;
}

// A sign-in that went on in the system browser: the window waits for it to come back as a link, until
// the user cancels or the flow expires.
export type PendingBrowserSignIn = { provider: ThirdPartyAuthProvider; flowId: string; expiresAt: number };

// Forgets the flow, so a callback that still arrives for it leads back to the sign-in page.
export function cancelBrowserSignIn(pending: PendingBrowserSignIn): void {
  clearPendingDesktopAuthFlow(pending.flowId);
}

type Attempt = "handled" | "next" | PendingBrowserSignIn;

async function nativeAttempt(provider: ThirdPartyAuthProvider, opts: ThirdPartyStartOptions): Promise<Attempt> {
  const platform = await getNativeAuthPlatform();
  const applies = provider === APPLE_PROVIDER ? platform === "ios" : platform === "android" || platform === "ios";
  if (!applies) return "next";
  const providers = await authApi.getNativeAuthProviders();
  const failurePath = normalizeSafeReturnPath(opts.failurePath) ?? DEFAULT_FAILURE_PATH;
  const inviteCode = opts.inviteCode?.trim() || undefined;
  const nonce = randomHex(32);
  if (provider === GOOGLE_PROVIDER && (!providers.google.enabled || !providers.google.serverClientId)) return "next";
  try {
    if (provider === APPLE_PROVIDER) {
      if (!providers.apple.enabled) throw new Error("provider_not_configured");
      const result = (await signInWithNativeApple(nonce)) as {
        idToken: string;
        authorizationCode?: string;
        firstName?: string;
        lastName?: string;
        email?: string;
      };
      await authApi.exchangeNativeApple({ ...result, nonce, inviteCode });
    } else {
      const result = await signInWithNativeGoogle(providers.google.serverClientId as string, nonce);
      await authApi.exchangeNativeGoogle({ idToken: result.idToken, nonce, inviteCode });
    }
  } catch (error) {
    navigate(appendThirdPartyAuthError(failurePath, provider, serviceDetail(error) ?? getNativeBridgeErrorCode(error)));
    return "handled";
  }
  navigate(buildThirdPartyAuthCompletePath(opts.nextPath));
  return "handled";
}

async function externalBrowserAttempt(provider: ThirdPartyAuthProvider, opts: ThirdPartyStartOptions): Promise<Attempt> {
  const platform = await getExternalBrowserAuthPlatform();
  if (platform === null) return "next";
  const failurePath = normalizeSafeReturnPath(opts.failurePath) ?? DEFAULT_FAILURE_PATH;
  const nextPath = normalizeSafeReturnPath(opts.nextPath);
  const inviteCode = opts.inviteCode?.trim() || null;
  let flow: { desktopFlowId: string; desktopCodeChallenge: string };
  const startedAt = Date.now();
  try {
    flow = await createPendingDesktopAuthFlow(provider, { nextPath, failurePath });
  } catch (error) {
    // Without a stored verifier the grant could never be redeemed: nothing is opened.
    console.error("Failed to store the desktop sign-in:", error);
    return "handled";
  }
  const start = buildThirdPartyDesktopAuthStartHref(API_BASE_URL, provider, { nextPath, failurePath, inviteCode, ...flow });
  try {
    if (provider === APPLE_PROVIDER && platform === "macos") {
      const callback = await startMacOsAppleDesktopAuthSession(start);
      if (!(await handleDesktopAuthCallbackUrl(callback))) throw new Error("failed");
      return "handled";
    }
    // Linux takes this road too: the sign-in continues in the browser and comes back as a link.
    await openDesktopAuthInSystemBrowser(start);
  } catch (error) {
    clearPendingDesktopAuthFlow(flow.desktopFlowId);
    navigate(appendThirdPartyAuthError(failurePath, provider, getDesktopAuthErrorCode(error)));
    return "handled";
  }
  return { provider, flowId: flow.desktopFlowId, expiresAt: startedAt + PENDING_DESKTOP_AUTH_TTL_MS };
}

// Resolves with the pending sign-in when it went on in the system browser, else with null (the page
// moved on, or the start ended without a change).
async function startThirdPartyLogin(provider: ThirdPartyAuthProvider, opts: ThirdPartyStartOptions): Promise<PendingBrowserSignIn | null> {
  try {
    if ((await nativeAttempt(provider, opts)) === "handled") return null;
  } catch (error) {
    // The providers request failed: the start ends without a page change.
    console.error("Failed to start native sign-in:", error);
    return null;
  }
  const external = await externalBrowserAttempt(provider, opts);
  if (external === "handled") return null;
  if (external !== "next") return external;
  navigate(buildThirdPartyAuthStartHref(API_BASE_URL, provider, opts));
  return null;
}

export function startAppleLogin(opts: ThirdPartyStartOptions): Promise<PendingBrowserSignIn | null> {
  return startThirdPartyLogin(APPLE_PROVIDER, opts);
}

export function startGoogleLogin(opts: ThirdPartyStartOptions): Promise<PendingBrowserSignIn | null> {
  return startThirdPartyLogin(GOOGLE_PROVIDER, opts);
}
