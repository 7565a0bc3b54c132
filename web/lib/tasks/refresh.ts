// One-shot flags by which a page asks another page to reload its data the next time it is shown.
export type RefreshPage = "today" | "tasks" | "inbox";

export const PAGE_REFRESH_KEY_PREFIX = "vantel-app-web:refresh:";
// Told in this document when a flag is set: a change that ends after the user went back to the page
// (the page already shown, its flag checked at mount) reaches it at once instead of at the next focus.
export const PAGE_REFRESH_EVENT = "larkspan:page-refresh-request";

type FlagStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function sessionStore(): FlagStorage | null {
  try {
    return typeof window === "undefined" ? null : window.sessionStorage;
  } catch {
    // Storage can be switched off; the flag then simply never fires.
    return null;
  }
}

export function requestPageRefresh(page: RefreshPage, storage: FlagStorage | null = sessionStore()): void {
  try {
    storage?.setItem(PAGE_REFRESH_KEY_PREFIX + page, "1");
  } catch {
    // A full or blocked storage only costs the other page its reload.
  }
  if (typeof window !== "undefined") window.dispatchEvent(new CustomEvent(PAGE_REFRESH_EVENT, { detail: page }));
}

export function consumePageRefreshRequest(page: RefreshPage, storage: FlagStorage | null = sessionStore()): boolean {
  if (!storage) return false;
  try {
    const key = PAGE_REFRESH_KEY_PREFIX + page;
    if (storage.getItem(key) !== "1") return false;
    storage.removeItem(key);
    return true;
  } catch {
    return false;
  }
}
