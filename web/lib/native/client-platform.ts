import { getShellGlobal, osPlatform } from "@/lib/native/bridge";

export type ClientPlatform = "desktop" | "android" | "ios";

let shared: Promise<ClientPlatform | null> | null = null;

async function compute(): Promise<ClientPlatform | null> {
  if (!getShellGlobal()) return null;
  try {
    const platform = await osPlatform();
    if (platform === "ios" || platform === "android") return platform;
    if (platform === "windows" || platform === "macos" || platform === "linux") return "desktop";
  } catch {
    // a shell that cannot say its platform counts as the web
  }
  return null;
}

// The value of the client-platform header: computed once per page and shared by every request.
export function getClientPlatformHeader(): Promise<ClientPlatform | null> {
  shared ??= compute();
  return shared;
}
