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
// `from`, if given, is the control the action started from: the focus still there moves as well (a
// "Load more" button that stays while more remain).
export function useFocusHandoff() {
  const pending = useRef<{ find: () => HTMLElement | null | undefined; from: Element | null } | null>(null);
  useLayoutEffect(() => {
    if (!pending.current) return;
    const { find, from } = pending.current;
    const target = find();
    // Not rendered yet: the next render tries again.
    if (!target) return;
    pending.current = null;
    if (focusIsLost() || (from !== null && document.activeElement === from)) target.focus();
  });
  return useCallback((find: () => HTMLElement | null | undefined, from: Element | null = null) => {
    pending.current = { find, from };
  }, []);
}

// A Retry takes its error box out of the page once the load it asked for starts or ends: the focus then
// goes to the heading of what is loaded again (by default `heading`; `find` for a heading rendered
// elsewhere), never to the page's body. A heading takes the focus with a tabindex of -1, which keeps it
// out of the Tab order.
export function useRetryFocus<T extends HTMLElement = HTMLHeadingElement>(find?: () => HTMLElement | null | undefined) {
  const handOff = useFocusHandoff();
  const heading = useRef<T>(null);
  // For the Retry button's click: notes the button, then runs the load again.
  const onRetry = useCallback(
    (event: { currentTarget: Element }, run: () => unknown) => {
      const button = event.currentTarget;
      handOff(() => {
        if (button.isConnected) return null;
        const target = find ? find() : heading.current;
        if (target && !target.hasAttribute("tabindex")) target.tabIndex = -1;
        return target;
      });
      void run();
    },
    [handOff, find],
  );
  return { heading, onRetry };
}
