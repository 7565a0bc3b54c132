import { THIRD_PARTY_AUTH_DESKTOP_CALLBACK_URI } from "@/lib/auth/desktop-callback";

export const HANDLED_CALLBACKS_STORAGE_KEY = "larkspan.desktop-auth.handled-callbacks";
export const HANDLED_CALLBACK_TTL_MS = 600_000;

type HandledMap = Record<string, number>;

function readMap(storage: Storage): HandledMap {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(HANDLED_CALLBACKS_STORAGE_KEY) ?? "");
    if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) return {};
    return parsed as HandledMap;
  } catch {
    return {};
  }
}

// Start links and forwarded links can bring the same callback twice: a callback link is passed on at
// most once within ten minutes per browser session. Other links are always passed on.
export function shouldPassOnDeepLink(rawLink: string, storage: Storage, now: number = Date.now()): string | null {
  const link = rawLink.trim();
  if (!link.startsWith(THIRD_PARTY_AUTH_DESKTOP_CALLBACK_URI)) return link;
  const pruned: HandledMap = {};
  for (const [key, handledAt] of Object.entries(readMap(storage))) {
    if (typeof handledAt === "number" && now - handledAt <= HANDLED_CALLBACK_TTL_MS) pruned[key] = handledAt;
  }
  const seen = Object.prototype.hasOwnProperty.call(pruned, link);
  if (!seen) pruned[link] = now;
  storage.setItem(HANDLED_CALLBACKS_STORAGE_KEY, JSON.stringify(pruned));
  return seen ? null : link;
}
