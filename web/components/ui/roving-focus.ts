"use client";

import { type KeyboardEvent, useCallback, useEffect, useRef } from "react";

// Keyboard movement through a group of entries (a menu, a list box, a radio group, a tab list) that moves
// the focus at once, inside the key's own event. Radix moves it in a timer, and input events are handled
// before timers: an arrow key and Enter that arrive in one turn of the event loop (a busy page, a fast
// typist) would otherwise act on the entry the arrow left, which in a delete question is "Delete".

export type RovingOrientation = "vertical" | "horizontal" | "both";
type Intent = "prev" | "next" | "first" | "last";

const KEY_INTENT: Record<string, Intent> = {
  ArrowLeft: "prev",
  ArrowUp: "prev",
  ArrowRight: "next",
  ArrowDown: "next",
  Home: "first",
  PageUp: "first",
  End: "last",
  PageDown: "last",
};

export function focusIntent(key: string, orientation: RovingOrientation, rtl = false): Intent | undefined {
  if (orientation === "vertical" && (key === "ArrowLeft" || key === "ArrowRight")) return undefined;
  if (orientation === "horizontal" && (key === "ArrowUp" || key === "ArrowDown")) return undefined;
  const intent = KEY_INTENT[key];
  // Right to left, the left arrow goes forward.
  if (rtl && (key === "ArrowLeft" || key === "ArrowRight")) return intent === "prev" ? "next" : "prev";
  return intent;
}

const usable = (entry: HTMLElement) =>
  !entry.hasAttribute("data-disabled") && entry.getAttribute("aria-disabled") !== "true" && !(entry as HTMLButtonElement).disabled;

// The entry an intent leads to from `current`, or none where a group that does not loop ends.
export function entryFor<T>(intent: Intent, entries: readonly T[], current: T, loop: boolean): T | undefined {
  if (entries.length === 0) return undefined;
  if (intent === "first") return entries[0];
  if (intent === "last") return entries[entries.length - 1];
  const at = entries.indexOf(current);
  if (at < 0) return intent === "next" ? entries[0] : entries[entries.length - 1];
  const next = at + (intent === "next" ? 1 : -1);
  if (next >= 0 && next < entries.length) return entries[next];
  return loop ? entries[(next + entries.length) % entries.length] : undefined;
}

// Typing jumps to the next entry whose text begins with what was typed; the same letter again goes on
// to the next such entry.
export function matchEntry<T>(texts: readonly string[], entries: readonly T[], search: string, current: T): T | undefined {
  const repeated = search.length > 1 && Array.from(search).every((char) => char === search[0]);
  const wanted = (repeated ? search[0] : search).toLowerCase();
  const at = Math.max(entries.indexOf(current), 0);
  const order = entries.map((_, index) => (at + index) % entries.length);
  const from = wanted.length === 1 ? order.filter((index) => entries[index] !== current) : order;
  const found = from.find((index) => texts[index].toLowerCase().startsWith(wanted));
  return found === undefined ? undefined : entries[found];
}

export type RovingOptions = {
  // Selector of the group's entries; disabled ones (disabled, aria-disabled or data-disabled) are passed over.
  items: string;
  orientation?: RovingOrientation;
  loop?: boolean;
};

// Moves the focus for a movement key pressed on an entry of the group the handler sits on, and returns the
// entry the key leads to (the entry itself where a group that does not loop ends). The key's default is
// prevented either way, which keeps Radix's own later move away.
export function moveRovingFocus(event: KeyboardEvent<HTMLElement>, { items, orientation = "vertical", loop = false }: RovingOptions): HTMLElement | null {
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return null;
  const current = event.target as HTMLElement;
  if (!(current instanceof HTMLElement) || !current.matches(items)) return null;
  const group = event.currentTarget;
  const intent = focusIntent(event.key, orientation, current.closest("[dir]")?.getAttribute("dir") === "rtl");
  if (!intent) return null;
  event.preventDefault();
  const entries = Array.from(group.querySelectorAll<HTMLElement>(items)).filter((entry) => entry === current || usable(entry));
  const target = entryFor(intent, entries, current, loop) ?? current;
  if (target !== current) target.focus();
  return target;
}

const TYPEAHEAD_MS = 1000;

// The key handler of a menu or a list box: the movement keys and typing move the focus at once. Put it on
// the group's content as `onKeyDownCapture`, so it runs before the entries' own handlers.
export function useRovingKeys({ items, orientation = "vertical", loop = false, typeahead = true }: RovingOptions & { typeahead?: boolean }) {
  const search = useRef({ text: "", timer: 0 });
  useEffect(() => {
    const state = search.current;
    return () => window.clearTimeout(state.timer);
  }, []);
  return useCallback(
    (event: KeyboardEvent<HTMLElement>) => {
      if (event.defaultPrevented) return;
      if (moveRovingFocus(event, { items, orientation, loop })) return;
      const current = event.target as HTMLElement;
      if (!typeahead || event.altKey || event.ctrlKey || event.metaKey || !current.matches?.(items)) return;
      const typing = search.current.text !== "";
      // A space chooses, unless it is part of what is being typed.
      if (event.key.length !== 1 || (event.key === " " && !typing)) return;
      event.preventDefault();
      window.clearTimeout(search.current.timer);
      const text = search.current.text + event.key;
      search.current = {
        text,
        timer: window.setTimeout(() => {
          search.current.text = "";
        }, TYPEAHEAD_MS),
      };
      const entries = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(items)).filter(usable);
      const texts = entries.map((entry) => entry.dataset.textValue ?? entry.textContent?.trim() ?? "");
      const target = matchEntry(texts, entries, text, current);
      if (target && target !== current) target.focus();
    },
    [items, orientation, loop, typeahead],
  );
}
