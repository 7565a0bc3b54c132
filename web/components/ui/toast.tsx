"use client";

import * as ToastPrimitive from "@radix-ui/react-toast";
import { X } from "lucide-react";
import { useTranslations } from "next-intl";
import type { ComponentPropsWithoutRef } from "react";
import { cn } from "@/components/ui/cn";

// The labels assistive technology reads come from the catalogs, not the primitive's English defaults.
export function ToastProvider(props: ComponentPropsWithoutRef<typeof ToastPrimitive.Provider>) {
  const t = useTranslations("Toast");
  return <ToastPrimitive.Provider duration={5000} swipeDirection="right" label={t("announce")} {...props} />;
}

export function ToastViewport({ className, ...props }: ComponentPropsWithoutRef<typeof ToastPrimitive.Viewport>) {
  const t = useTranslations("Toast");
  return (
    <ToastPrimitive.Viewport
      // The primitive puts its hot key (F8) where the label says "{hotkey}".
      label={t("regionLabel", { hotkey: "{hotkey}" })}
      className={cn(
        // The topmost layer, over the achievement reveal (1100) too.
        "fixed top-0 z-[1200] flex max-h-screen w-full flex-col-reverse gap-2 p-4 outline-none",
        "sm:top-auto sm:right-0 sm:bottom-0 sm:flex-col sm:max-w-[420px]",
        className,
      )}
      {...props}
    />
  );
}

type ToastProps = ComponentPropsWithoutRef<typeof ToastPrimitive.Root> & { variant?: "default" | "destructive" };

export function Toast({ className, variant = "default", ...props }: ToastProps) {
  return (
    <ToastPrimitive.Root
      className={cn(
        // The action wraps under the text when both do not fit on one line (a phone), so the text keeps a
        // readable width and the action stays clear of the close button in the right padding.
        "group pointer-events-auto relative flex w-full flex-wrap items-center gap-x-3 gap-y-2 overflow-hidden rounded-2xl border p-4 pr-10 shadow-lg",
        "data-[swipe=move]:translate-x-[var(--radix-toast-swipe-move-x)] data-[swipe=cancel]:translate-x-0",
        "data-[swipe=end]:translate-x-[var(--radix-toast-swipe-end-x)] data-[state=closed]:opacity-0 transition-all",
        variant === "destructive" ? "border-danger/40 bg-danger text-white" : "border-line bg-surface-strong text-ink",
        className,
      )}
      {...props}
    />
  );
}

export function ToastTitle({ className, ...props }: ComponentPropsWithoutRef<typeof ToastPrimitive.Title>) {
  return <ToastPrimitive.Title className={cn("text-sm font-semibold", className)} {...props} />;
}

export function ToastDescription({ className, ...props }: ComponentPropsWithoutRef<typeof ToastPrimitive.Description>) {
  return <ToastPrimitive.Description className={cn("text-sm opacity-90", className)} {...props} />;
}

export function ToastAction({ className, altText, ...props }: ComponentPropsWithoutRef<typeof ToastPrimitive.Action>) {
  // The primitive needs a description of the action for assistive technology; without one it is left out.
  if (!altText || !altText.trim()) {
    console.error("ToastAction needs a non-empty altText");
    return null;
  }
  return (
    <ToastPrimitive.Action
      altText={altText}
      className={cn("inline-flex h-8 shrink-0 items-center rounded-lg border border-current/30 px-3 text-sm font-medium hover:bg-black/5", className)}
      {...props}
    />
  );
}

export function ToastClose({ className, onClick, ...props }: ComponentPropsWithoutRef<typeof ToastPrimitive.Close>) {
  const t = useTranslations("Toast");
  return (
    <ToastPrimitive.Close
      aria-label={t("close")}
      className={cn("absolute top-3 right-3 rounded-md p-1 opacity-60 transition hover:opacity-100", className)}
      // Closing does only that: the click does not reach a toast that is clickable as a whole.
      onClick={(event) => {
        event.stopPropagation();
        onClick?.(event);
      }}
      {...props}
    >
      <X className="h-4 w-4" aria-hidden />
    </ToastPrimitive.Close>
  );
}
