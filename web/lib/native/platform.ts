import type * as Bridge from "@/lib/native/bridge";
import { SHELL_FLAG_NAME, SHELL_GLOBAL_NAME, SHELL_INTERNALS_NAME } from "@/lib/native/shell-names";

export type NativeShellPlatform = "windows" | "macos" | "linux" | "android" | "ios";
export type MobilePlatform = "android" | "ios";
// Linux takes the desktop branch wherever the desktop platform matters.
export type DesktopPlatform = "windows" | "macos" | "linux";

export type NativeShellDiagnostics = {
  helperAvailable: boolean;
  importIsNativeShell: boolean | null;
  hasWindow: boolean;
  hasGlobalIsNativeShell: boolean;
  hasWindowShellGlobal: boolean;
  hasWindowShellInternals: boolean;
  shellGlobalKeys: string[];
  shellCoreKeys: string[];
  shellInternalKeys: string[];
  shellOsType: string | null;
  locationHref: string | null;
  dataPlatformAttr: string | null;
  userAgent: string | null;
  userAgentDataPlatform: string | null;
};

// Loaded on first use, so a page in a plain browser only pulls the bridge in when a check asks.
export function loadBridge(): Promise<typeof Bridge> {
  return import("@/lib/native/bridge");
}

type RawWindow = Window & Record<string, unknown>;

function rawWindow(): RawWindow | null {
  return typeof window === "undefined" ? null : (window as unknown as RawWindow);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

export async function isNativeShellAvailable(): Promise<boolean> {
  const w = rawWindow();
  if (!w) return false;
  if (w[SHELL_FLAG_NAME] || isObject(w[SHELL_GLOBAL_NAME]) || isObject(w[SHELL_INTERNALS_NAME])) return true;
  try {
    const bridge = await loadBridge();
    return bridge.isNativeShell();
  } catch {
    return false;
  }
}

function platformFromUserAgent(): NativeShellPlatform | null {
  const ua = typeof navigator === "undefined" ? "" : (navigator.userAgent ?? "").toLowerCase();
  if (ua.includes("android")) return "android";
  if (ua.includes("iphone") || ua.includes("ipad")) return "ios";
  if (ua.includes("windows")) return "windows";
  if (ua.includes("mac os x") || ua.includes("macintosh")) return "macos";
  if (ua.includes("linux")) return "linux";
  return null;
}

async function resolveShellPlatform(): Promise<string | null> {
  if (!(await isNativeShellAvailable())) return null;
  try {
    const bridge = await loadBridge();
    const platform = await bridge.osPlatform();
    if (typeof platform === "string" && platform) return platform;
  } catch {
    // fall through to the page's own hints
  }
  const attr = typeof document === "undefined" ? null : document.documentElement.getAttribute("data-platform");
  if (attr) return attr;
  return platformFromUserAgent();
}

export async function getNativeShellMobilePlatform(): Promise<MobilePlatform | null> {
  const platform = await resolveShellPlatform();
  return platform === "android" || platform === "ios" ? platform : null;
}

export async function getNativeShellDesktopPlatform(): Promise<DesktopPlatform | null> {
  const platform = await resolveShellPlatform();
  return platform === "windows" || platform === "macos" || platform === "linux" ? platform : null;
}

function keysOf(value: unknown): string[] {
  return isObject(value) ? Object.keys(value) : [];
}

export async function getNativeShellDiagnostics(): Promise<NativeShellDiagnostics> {
  const w = rawWindow();
  const names = { flag: SHELL_FLAG_NAME, global: SHELL_GLOBAL_NAME, internals: SHELL_INTERNALS_NAME };
  const result: NativeShellDiagnostics = {
    helperAvailable: false,
    importIsNativeShell: null,
    hasWindow: w !== null,
    hasGlobalIsNativeShell: false,
    hasWindowShellGlobal: false,
    hasWindowShellInternals: false,
    shellGlobalKeys: [],
    shellCoreKeys: [],
    shellInternalKeys: [],
    shellOsType: null,
    locationHref: null,
    dataPlatformAttr: null,
    userAgent: null,
    userAgentDataPlatform: null,
  };
  try {
    result.helperAvailable = await isNativeShellAvailable();
  } catch {
    result.helperAvailable = false;
  }
  try {
    const bridge = await loadBridge();
    result.importIsNativeShell = bridge.isNativeShell();
  } catch {
    result.importIsNativeShell = null;
  }
  if (!w) return result;
  try {
    result.hasGlobalIsNativeShell = Boolean(w[names.flag]);
    result.hasWindowShellGlobal = isObject(w[names.global]);
    result.hasWindowShellInternals = isObject(w[names.internals]);
  } catch {
    // keep the defaults
  }
  try {
    const shellGlobal = w[names.global];
    result.shellGlobalKeys = keysOf(shellGlobal);
    result.shellCoreKeys = isObject(shellGlobal) ? keysOf(shellGlobal.core) : [];
    result.shellInternalKeys = keysOf(w[names.internals]);
  } catch {
    // keep the defaults
  }
  try {
    const shellGlobal = w[names.global];
    const os = isObject(shellGlobal) ? shellGlobal.os : undefined;
    if (isObject(os) && typeof os.type === "function") result.shellOsType = String((os.type as () => unknown)());
  } catch {
    result.shellOsType = null;
  }
  try {
    result.locationHref = w.location?.href ?? null;
  } catch {
    result.locationHref = null;
  }
  try {
    result.dataPlatformAttr = document.documentElement.getAttribute("data-platform");
  } catch {
    result.dataPlatformAttr = null;
  }
  try {
    result.userAgent = navigator.userAgent ?? null;
    const data = (navigator as Navigator & { userAgentData?: { platform?: unknown } }).userAgentData;
    result.userAgentDataPlatform = typeof data?.platform === "string" ? data.platform : null;
  } catch {
    // keep the defaults
  }
  return result;
}
