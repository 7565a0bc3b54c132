// An address the user asked to open that the window would not open (another site the opener may not
// hand out, or a new window the shell refused). The page shows it so that the user can copy it.
import { listen } from "@/lib/native/bridge";
import { isNativeShellAvailable } from "@/lib/native/platform";

// Sent by the shell when it refuses a navigation the user started.
export const OPEN_REFUSED_EVENT = "larkspan://open-refused";
// The same, from the page's own code (an open the opener refused).
export const OPEN_REFUSED_WINDOW_EVENT = "larkspan:open-refused";

const MAX_URL_LENGTH = 8192;

export function refusedUrlOf(payload: unknown): string | null {
  const url = typeof payload === "object" && payload !== null ? (payload as { url?: unknown }).url : undefined;
  return typeof url === "string" && url.trim() && url.length <= MAX_URL_LENGTH ? url : null;
}

export function announceRefusedOpen(url: string): void {
  window.dispatchEvent(new CustomEvent(OPEN_REFUSED_WINDOW_EVENT, { detail: { url } }));
}

// Calls `handler` for every refused open, from the shell or from the page; answers the unsubscribe.
export function onRefusedOpen(handler: (url: string) => void): () => void {
  let stopped = false;
  let unlisten: (() => void) | null = null;
  const fromPage = (event: Event) => {
    const url = refusedUrlOf((event as CustomEvent).detail);
    if (url) handler(url);
  };
  window.addEventListener(OPEN_REFUSED_WINDOW_EVENT, fromPage);
  void (async () => {
    if (!(await isNativeShellAvailable()) || stopped) return;
    try {
      const stop = await listen<unknown>(OPEN_REFUSED_EVENT, (payload) => {
        const url = refusedUrlOf(payload);
        if (url) handler(url);
      });
      if (stopped) stop();
      else unlisten = stop;
    } catch {
      // without the shell's events, only the page's own refusals are shown
    }
  })();
  return () => {
    stopped = true;
    window.removeEventListener(OPEN_REFUSED_WINDOW_EVENT, fromPage);
    unlisten?.();
  };
}
