"use client";

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import type { ComponentPropsWithoutRef, KeyboardEvent } from "react";
import { cn } from "@/components/ui/cn";
import { useRovingKeys } from "@/components/ui/roving-focus";

// A drop-down menu's content whose arrow keys, Home/End and typing move the focus at once, so Enter or
// Space right after them acts on the entry they went to. It keeps a margin from the window's edges and
// is never taller than the room it has there: a long menu opened mid-screen on a phone scrolls instead of
// running off the bottom with its last entries out of reach.
export function MenuContent({
  onKeyDownCapture,
  loop = false,
  collisionPadding = 8,
  className,
  ...props
}: ComponentPropsWithoutRef<typeof DropdownMenu.Content>) {
  const keys = useRovingKeys({ items: '[role^="menuitem"]', loop });
  return (
    <DropdownMenu.Content
      {...props}
      collisionPadding={collisionPadding}
      className={cn("max-h-[var(--radix-dropdown-menu-content-available-height)] overflow-y-auto", className)}
      loop={loop}
      onKeyDownCapture={(event: KeyboardEvent<HTMLDivElement>) => {
        onKeyDownCapture?.(event);
        keys(event);
      }}
    />
  );
}
