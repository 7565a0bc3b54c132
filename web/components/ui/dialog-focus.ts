"use client";

import { useCallback, useRef } from "react";

// Handlers for a Radix dialog or popup opened by something other than its own Trigger (a gesture, a
// menu entry, a page state): focus goes back to whatever held it when the popup opened, or to `fallback`
// when that element is gone by then (a closed drop-down's entry, a re-rendered row).
export function useReturnFocus(fallback?: () => HTMLElement | null | undefined) {
  const opener = useRef<HTMLElement | null>(null);
  const onOpenAutoFocus = useCallback(() => {
    const active = document.activeElement;
    opener.current = active instanceof HTMLElement && active !== document.body ? active : null;
  }, []);
  const onCloseAutoFocus = useCallback(
    (event: Event) => {
      event.preventDefault();
      const target = opener.current?.isConnected ? opener.current : fallback?.();
      opener.current = null;
      target?.focus({ preventScroll: true });
    },
    [fallback],
  );
  return { onOpenAutoFocus, onCloseAutoFocus };
}
