import type { ButtonHTMLAttributes, ComponentProps } from "react";
import { cn } from "@/components/ui/cn";

type Props = ButtonHTMLAttributes<HTMLButtonElement> & { fullWidth?: boolean };

// Also used by links that lead to the main next step, so they look like the button.
export const primaryButtonClassName =
  "inline-flex h-12 items-center justify-center gap-2 rounded-xl bg-brand px-6 text-[15px] font-semibold text-on-brand " +
  "shadow-[0_10px_24px_-12px_rgba(217,119,6,0.9)] transition hover:bg-brand-strong active:translate-y-px " +
  "focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/30 disabled:cursor-not-allowed disabled:opacity-60";

export function PrimaryButton({ fullWidth = true, className, type = "button", ...props }: Props) {
  return <button type={type} className={cn(primaryButtonClassName, fullWidth ? "w-full" : "", className)} {...props} />;
}

// The quieter button beside a primary action.
export function SecondaryButton({ className, type = "button", ...props }: ComponentProps<"button">) {
  return (
    <button
      type={type}
      className={cn(
        "inline-flex h-12 w-full items-center justify-center gap-2 rounded-xl border border-line bg-surface-strong px-5 text-[15px] font-medium text-ink",
        "transition hover:border-brand/50 hover:bg-brand/5 focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/20 disabled:opacity-60",
        className,
      )}
      {...props}
    />
  );
}
