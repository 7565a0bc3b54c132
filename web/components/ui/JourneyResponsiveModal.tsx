"use client";

import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";
import { useReturnFocus } from "@/components/ui/dialog-focus";

type Props = {
  open: boolean;
  onClose: () => void;
  children: ReactNode;
  dialogLabel: string;
  closeAriaLabel?: string;
  contentClassName?: string;
  innerClassName?: string;
  hideMobileHandle?: boolean;
  // Where the focus goes on closing when what opened the dialog is gone (an action in it removed it).
  fallbackFocus?: () => HTMLElement | null | undefined;
};

// A sheet rising from the bottom on small screens, a centred dialog on wide ones. The dialog primitive keeps
// focus inside while it is open, closes on Escape or a press on the backdrop and gives focus back to
// what opened it.
export function JourneyResponsiveModal({
  open,
  onClose,
  children,
  dialogLabel,
  closeAriaLabel = "Close dialog",
  contentClassName,
  innerClassName,
  hideMobileHandle = false,
  fallbackFocus,
}: Props) {
  const returnFocus = useReturnFocus(fallbackFocus);
  return (
    <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : onClose())}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 flex items-end justify-center bg-black/40 backdrop-blur-sm sm:items-center">
          <Dialog.Content
            aria-modal="true"
            aria-label={dialogLabel}
            aria-describedby={undefined}
            {...returnFocus}
            className={cn(
              "relative flex max-h-[80vh] w-full flex-col rounded-t-3xl border border-line bg-surface-strong text-ink shadow-2xl outline-none",
              "sm:max-h-[90vh] sm:max-w-lg sm:rounded-3xl",
              contentClassName,
            )}
          >
            {hideMobileHandle ? null : <span aria-hidden className="mx-auto mt-3 h-1.5 w-10 rounded-full bg-line sm:hidden" />}
            <Dialog.Close
              aria-label={closeAriaLabel}
              className="absolute top-3 right-3 rounded-full p-2 text-muted transition hover:bg-black/5 hover:text-ink focus-visible:ring-2 focus-visible:ring-brand focus-visible:outline-none"
            >
              <X className="h-4 w-4" aria-hidden />
            </Dialog.Close>
            <div className={cn("overflow-y-auto p-6", innerClassName)}>{children}</div>
          </Dialog.Content>
        </Dialog.Overlay>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
