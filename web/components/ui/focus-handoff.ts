"use client";

import { useCallback, useLayoutEffect, useRef } from "react";

// The focus has nowhere left to be: on the page's body, on an element taken out of the page, or on one
// that was disabled under it.
export function focusIsLost(): boolean {
  const active = document.activeElement;
  return !active || active === document.body || !active.isConnected || (active as HTMLButtonElement).disabled === true;
}

// For an action that removes the focused control (a button that turns into an editor, an editor that
// closes): `handOff(find)` names the control that takes the focus once it is rendered, unless the user
// has gone on elsewhere meanwhile. Never the page's body.
export function useFocusHandoff() {
  const pending = useRef<(() => HTMLElement | null | undefined) | null>(null);
  useLayoutEffect(() => {
    const find = pending.current;
    if (!find) return;
    const target = find();
    // Not rendered yet: the next render tries again.
    if (!target) return;
    pending.current = null;
    if (focusIsLost()) target.focus();
  });
  return useCallback((find: () => HTMLElement | null | undefined) => {
    pending.current = find;
  }, []);
}
