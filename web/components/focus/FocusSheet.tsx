"use client";

import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";
import { useReturnFocus } from "@/components/ui/dialog-focus";

// A dialog of the focus page: a sheet from the bottom on small screens, centred on wide ones. A press
// beside it does nothing, so a choice is never lost to a stray tap; Escape closes it only when the page
// gives `onClose`, the same as the sheet's own close button.
export function FocusSheet({ label, children, className, onClose }: { label: string; children: ReactNode; className?: string; onClose?: () => void }) {
  const returnFocus = useReturnFocus();
  return (
    <Dialog.Root open onOpenChange={(next) => (next ? undefined : onClose?.())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 flex items-end justify-center bg-black/40 backdrop-blur-sm sm:items-center">
          <Dialog.Content
            aria-modal="true"
            aria-label={label}
            aria-describedby={undefined}
            {...returnFocus}
            onEscapeKeyDown={(event) => (onClose ? undefined : event.preventDefault())}
            onPointerDownOutside={(event) => event.preventDefault()}
            className={cn(
              "relative flex max-h-[90vh] w-full flex-col gap-4 overflow-y-auto rounded-t-3xl border border-line bg-surface-strong p-6 text-ink shadow-2xl outline-none",
              "sm:max-w-md sm:rounded-3xl",
              className,
            )}
          >
            {children}
          </Dialog.Content>
        </Dialog.Overlay>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
