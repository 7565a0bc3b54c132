import { invoke } from "@/lib/native/bridge";
import { getNativeShellMobilePlatform, type MobilePlatform } from "@/lib/native/platform";

export type NativeSignInResult = { idToken: string };

export function getNativeAuthPlatform(): Promise<MobilePlatform | null> {
  return getNativeShellMobilePlatform();
}

export function signInWithNativeApple(nonce: string): Promise<NativeSignInResult> {
  return invoke<NativeSignInResult>("mobile_auth_sign_in_with_apple", { payload: { nonce } });
}

export function signInWithNativeGoogle(serverClientId: string, nonce: string): Promise<NativeSignInResult> {
  return invoke<NativeSignInResult>("mobile_auth_sign_in_with_google", { payload: { serverClientId, nonce } });
}

export async function clearNativeGoogleCredentialState(): Promise<void> {
  const platform = await getNativeAuthPlatform();
  if (platform !== "android" && platform !== "ios") return;
  await invoke("mobile_auth_clear_google_credential_state");
}

const BRACKETED_CODE = /^\[([A-Za-z0-9_:-]+)\]/;
const BARE_CODE = /^[A-Za-z0-9_:-]+$/;

function reduceText(value: unknown): string | null {
  const text = String(value ?? "").trim();
  if (!text) return null;
  const bracketed = BRACKETED_CODE.exec(text);
  if (bracketed) return bracketed[1].toLowerCase();
  if (BARE_CODE.test(text)) return text.toLowerCase();
  return null;
}

// Every rejection of the native bridge becomes one lower-case code: the plugin error object's code,
// a leading "[code]" or a bare code; anything else is "failed".
export function getNativeBridgeErrorCode(error: unknown): string {
  if (typeof error === "object" && error !== null && typeof (error as { code?: unknown }).code === "string") {
    const code = reduceText((error as { code: string }).code);
    if (code !== null) return code;
  }
  if (typeof error === "string") return reduceText(error) ?? "failed";
  if (error instanceof Error && error.message) return reduceText(error.message) ?? "failed";
  return "failed";
}
