// What a page does when the program is about to go (the last window closed, the tray's Quit, the session
// ending): whatever the user typed becomes a write, then every write is sent and waited for.
import type { RequestStore } from "@/lib/requests/requests";

// The element that holds the focus, inside shadow roots too.
function focused(doc: Document): Element | null {
  let active = doc.activeElement;
  while (active?.shadowRoot?.activeElement) active = active.shadowRoot.activeElement;
  return active;
}

// A field that saves when it is left (a title edited in place) holds what was typed until then: it is
// left first, so its own save-on-leave hands the text over as a write. One step for every such field,
// whatever page holds it.
export function leaveFocusedField(doc: Document): void {
  const active = focused(doc);
  if (active && active !== doc.body && "blur" in active && typeof active.blur === "function") active.blur();
}

export async function beforeQuit(store: RequestStore, doc: Document | null = typeof document === "undefined" ? null : document): Promise<void> {
  if (doc) {
    leaveFocusedField(doc);
    // A save the leave starts from the render it causes (an effect) is asked by the next task.
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  await store.flush();
}
