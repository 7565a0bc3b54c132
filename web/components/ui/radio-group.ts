"use client";

import type { KeyboardEvent } from "react";
import { focusIntent, moveRovingFocus, type RovingOrientation } from "@/components/ui/roving-focus";

// How an option was chosen: by a movement key (the arrows, Home, End), or pressed (a click of any kind,
// assistive technology's included, Enter or Space). A picker may tick on a move and take on a press.
export type RadioChoice = "move" | "press";

type Options<T extends string> = {
  options: readonly T[];
  value: string;
  onChoose: (option: T, how: RadioChoice) => void;
  // Marks the group disabled and ignores choices, but keeps the options focusable: a group that turns
  // disabled while its choice is saved does not drop the focus to the page's body.
  disabled?: boolean;
  orientation?: RovingOrientation;
};

const ITEMS = '[role="radio"]';

// One radio group, for every radio group of the interface: spread `group` on the container and
// `item(option)` on each option's button. The arrow keys, Home and End move the focus and choose at once,
// inside the key's own event, so an Enter that follows in the same turn acts on the option they went
// to; the chosen option keeps the focus and is the group's one Tab stop (the first option while none is).
export function useRadioGroup<T extends string>({ options, value, onChoose, disabled = false, orientation = "both" }: Options<T>) {
  const checked = options.find((option) => option === value) ?? null;
  const tabStop = checked ?? options[0];
  const group = {
    role: "radiogroup" as const,
    "aria-disabled": disabled || undefined,
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (disabled) {
        if (focusIntent(event.key, orientation)) event.preventDefault();
        return;
      }
      const option = moveRovingFocus(event, { items: ITEMS, orientation, loop: true })?.dataset.option as T | undefined;
      if (option !== undefined && options.includes(option)) onChoose(option, "move");
    },
  };
  const press = (option: T) => {
    if (!disabled) onChoose(option, "press");
  };
  const item = (option: T) => ({
    type: "button" as const,
    role: "radio" as const,
    "aria-checked": option === checked,
    "aria-disabled": disabled || undefined,
    "data-option": option,
    "data-state": option === checked ? "checked" : "unchecked",
    tabIndex: option === tabStop ? 0 : -1,
    onClick: () => press(option),
    // Taken on the key's press, not left to the click a button makes of it (Space clicks on release).
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      press(option);
    },
  });
  return { group, item };
}
