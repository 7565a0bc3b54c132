"use client";

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import type { ComponentPropsWithoutRef, KeyboardEvent } from "react";
import { useRovingKeys } from "@/components/ui/roving-focus";

// A drop-down menu's content whose arrow keys, Home/End and typing move the focus at once, so Enter or
// Space right after them acts on the entry they went to.
export function MenuContent({ onKeyDownCapture, loop = false, ...props }: ComponentPropsWithoutRef<typeof DropdownMenu.Content>) {
  const keys = useRovingKeys({ items: '[role^="menuitem"]', loop });
  return (
    <DropdownMenu.Content
      {...props}
      loop={loop}
      onKeyDownCapture={(event: KeyboardEvent<HTMLDivElement>) => {
        onKeyDownCapture?.(event);
        keys(event);
      }}
    />
  );
}
