"use client";

import { type KeyboardEvent, useId } from "react";
import { moveRovingFocus } from "@/components/ui/roving-focus";

type Options<T extends string> = {
  tabs: readonly T[];
  value: string;
  onSelect: (tab: T) => void;
};

const ITEMS = '[role="tab"]';

// One tab list, for every hand-built tab list of the interface: spread `list` on the container, `tab(key)`
// on each tab's button and `panel(key)` on each panel (every panel stays in the page, hidden while its tab
// is not selected, so each tab's aria-controls names an element). Left and Right (looping), Home and End
// move the focus and select at once, inside the key's own event, so a key that follows in the same turn
// acts on the tab they went to; the selected tab is the list's one Tab stop.
export function useTabList<T extends string>({ tabs, value, onSelect }: Options<T>) {
  const base = useId();
  const tabId = (tab: T) => `${base}-tab-${tab}`;
  const panelId = (tab: T) => `${base}-panel-${tab}`;
  const selected = tabs.find((tab) => tab === value);
  const tabStop = selected ?? tabs[0];
  const list = {
    role: "tablist" as const,
    "aria-orientation": "horizontal" as const,
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      const tab = moveRovingFocus(event, { items: ITEMS, orientation: "horizontal", loop: true })?.dataset.tab as T | undefined;
      // Chosen even when it is the tab this render shows as selected: an earlier key of the same turn may
      // have selected another one since.
      if (tab !== undefined && tabs.includes(tab)) onSelect(tab);
    },
  };
  const tab = (key: T) => ({
    type: "button" as const,
    role: "tab" as const,
    id: tabId(key),
    "aria-selected": key === selected,
    "aria-controls": panelId(key),
    "data-tab": key,
    tabIndex: key === tabStop ? 0 : -1,
    onClick: () => onSelect(key),
  });
  const panel = (key: T) => ({
    role: "tabpanel" as const,
    id: panelId(key),
    "aria-labelledby": tabId(key),
    hidden: key !== selected,
  });
  return { list, tab, panel };
}
