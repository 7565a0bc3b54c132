"use client";

import { X } from "lucide-react";
import { type ReactNode, useEffect } from "react";
import { createPortal } from "react-dom";
import { cn } from "@/components/ui/cn";

type Props = {
  open: boolean;
  onClose: () => void;
  children: ReactNode;
  dialogLabel: string;
  closeAriaLabel?: string;
  contentClassName?: string;
  innerClassName?: string;
  hideMobileHandle?: boolean;
};

// A sheet rising from the bottom on small screens, a centred dialog on wide ones.
export function JourneyResponsiveModal({
  open,
  onClose,
  children,
  dialogLabel,
  closeAriaLabel = "Close dialog",
  contentClassName,
  innerClassName,
  hideMobileHandle = false,
}: Props) {
  useEffect(() => {
    if (!open) return;
    const previous = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => {
      document.body.style.overflow = previous;
      document.removeEventListener("keydown", onKey);
    };
  }, [open, onClose]);

  if (!open || typeof document === "undefined") return null;
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-end justify-center sm:items-center">
      <div aria-hidden className="absolute inset-0 bg-black/40 backdrop-blur-sm" onClick={onClose} />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={dialogLabel}
        className={cn(
          "relative flex max-h-[80vh] w-full flex-col rounded-t-3xl border border-line bg-surface-strong text-ink shadow-2xl",
          "sm:max-h-[90vh] sm:max-w-lg sm:rounded-3xl",
          contentClassName,
        )}
      >
        {hideMobileHandle ? null : <span aria-hidden className="mx-auto mt-3 h-1.5 w-10 rounded-full bg-line sm:hidden" />}
        <button
          type="button"
          aria-label={closeAriaLabel}
          onClick={onClose}
          className="absolute top-3 right-3 rounded-full p-2 text-muted transition hover:bg-black/5 hover:text-ink"
        >
          <X className="h-4 w-4" aria-hidden />
        </button>
        <div className={cn("overflow-y-auto p-6", innerClassName)}>{children}</div>
      </div>
    </div>,
    document.body,
  );
}
