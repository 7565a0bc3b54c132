"use client";

import type { ReactNode } from "react";
import { createPortal } from "react-dom";
import { cn } from "@/components/ui/cn";

// A dialog of the focus page that closes only through its own buttons: a sheet from the bottom on small
// screens, centred on wide ones.
export function FocusSheet({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  if (typeof document === "undefined") return null;
  return createPortal(
    <div className="fixed inset-0 z-50 flex items-end justify-center sm:items-center">
      <div aria-hidden className="absolute inset-0 bg-black/40 backdrop-blur-sm" />
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={cn(
          "relative flex max-h-[90vh] w-full flex-col gap-4 overflow-y-auto rounded-t-3xl border border-line bg-surface-strong p-6 text-ink shadow-2xl",
          "sm:max-w-md sm:rounded-3xl",
          className,
        )}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
