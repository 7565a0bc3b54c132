import { normalizeSafeReturnPath } from "@/lib/auth/return-path";

// Kept free of the sign-in module, which builds on this store.
type ThirdPartyAuthProvider = "apple" | "google";
const isThirdPartyAuthProvider = (value: unknown): value is ThirdPartyAuthProvider => value === "apple" || value === "google";
const DEFAULT_FAILURE_PATH = "/login";

export const PENDING_DESKTOP_AUTH_STORAGE_KEY = "larkspan.desktop-auth.pending";
export const PENDING_DESKTOP_AUTH_TTL_MS = 600_000;

export type PendingDesktopAuthFlow = {
  provider: ThirdPartyAuthProvider;
  codeVerifier: string;
  nextPath: string | null;
  failurePath: string;
  createdAt: number;
};

type FlowMap = Record<string, PendingDesktopAuthFlow>;

// Bounds what a tampered store can make us hold: more flows than this are never needed at once.
const MAX_STORED_FLOWS = 64;

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

function isFlow(value: unknown): value is PendingDesktopAuthFlow {
  if (typeof value !== "object" || value === null) return false;
  const flow = value as Record<string, unknown>;
  return (
    isThirdPartyAuthProvider(flow.provider) &&
    typeof flow.codeVerifier === "string" &&
    typeof flow.createdAt === "number" &&
    typeof flow.failurePath === "string" &&
    (flow.nextPath === null || typeof flow.nextPath === "string")
  );
}

function readMap(): FlowMap {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage()?.getItem(PENDING_DESKTOP_AUTH_STORAGE_KEY) ?? "");
  } catch {
    return {};
  }
  if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
  const map: FlowMap = {};
  for (const [id, flow] of Object.entries(parsed as Record<string, unknown>)) {
    if (isFlow(flow)) map[id] = flow;
  }
  return map;
}

function writeMap(map: FlowMap): void {
  const store = storage();
  if (!store) throw new Error("local storage is unavailable");
  store.setItem(PENDING_DESKTOP_AUTH_STORAGE_KEY, JSON.stringify(map));
}

// A flow exactly ten minutes old is still valid; one a millisecond older is gone.
function prune(map: FlowMap, now: number): FlowMap {
  const kept = Object.entries(map)
    .filter(([, flow]) => now - flow.createdAt <= PENDING_DESKTOP_AUTH_TTL_MS)
    .sort(([, a], [, b]) => b.createdAt - a.createdAt)
    .slice(0, MAX_STORED_FLOWS);
  return Object.fromEntries(kept);
}

export function randomHex(bytes: number): string {
  const buffer = new Uint8Array(bytes);
  crypto.getRandomValues(buffer);
  return Array.from(buffer, (b) => b.toString(16).padStart(2, "0")).join("");
}

function base64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const b of bytes) binary += String.fromCharCode(b);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

// The challenge the service checks the verifier against: SHA-256 of the verifier's text, base64url.
export async function codeChallengeOf(verifier: string): Promise<string> {
  const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier));
  return base64Url(new Uint8Array(digest));
}

export async function createPendingDesktopAuthFlow(
  provider: ThirdPartyAuthProvider,
  opts: { nextPath?: string | null; failurePath?: string | null },
  now: number = Date.now(),
): Promise<{ desktopFlowId: string; desktopCodeChallenge: string }> {
  const desktopFlowId = randomHex(16);
  const codeVerifier = randomHex(32);
  const desktopCodeChallenge = await codeChallengeOf(codeVerifier);
  const map = prune(readMap(), now);
  map[desktopFlowId] = {
    provider,
    codeVerifier,
    nextPath: normalizeSafeReturnPath(opts.nextPath),
    failurePath: normalizeSafeReturnPath(opts.failurePath) ?? DEFAULT_FAILURE_PATH,
    createdAt: now,
  };
  writeMap(map);
  return { desktopFlowId, desktopCodeChallenge };
}

export function getPendingDesktopAuthFlow(flowId: string | null | undefined, now: number = Date.now()): PendingDesktopAuthFlow | null {
  const id = (flowId ?? "").trim();
  if (!id) return null;
  const map = prune(readMap(), now);
  try {
    writeMap(map);
  } catch {
    // reading still answers from what was there
  }
  return Object.prototype.hasOwnProperty.call(map, id) ? map[id] : null;
}

export function clearPendingDesktopAuthFlow(flowId: string | null | undefined): void {
  const id = (flowId ?? "").trim();
  if (!id) return;
  const map = readMap();
  if (!Object.prototype.hasOwnProperty.call(map, id)) return;
  delete map[id];
  try {
    writeMap(map);
  } catch {
    // nothing to undo: the flow expires on its own
  }
}
