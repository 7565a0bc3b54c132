import { type ComponentProps, useId } from "react";
import { cn } from "@/components/ui/cn";

type Props = ComponentProps<"input"> & { label?: string; error?: string };

// Placeholders are smaller on phone widths so the longest ones (the password rules) stay whole.
export const inputClassName =
  "h-12 w-full rounded-xl border border-line bg-field px-4 text-[15px] text-ink placeholder:text-muted/70 max-sm:placeholder:text-[13px] text-ellipsis outline-none transition " +
  "focus:border-brand focus:ring-4 focus:ring-brand/15 disabled:opacity-60";

export function GlassInput({ label, error, id, className, ...props }: Props) {
  const generated = useId();
  const inputId = id ?? generated;
  const errorId = `${inputId}-error`;
  return (
    <div className="grid gap-1.5">
      {label ? (
        <label htmlFor={inputId} className="text-sm font-medium text-ink">
          {label}
        </label>
      ) : null}
      <input
        id={inputId}
        aria-invalid={error ? true : undefined}
        aria-describedby={error ? errorId : undefined}
        className={cn(inputClassName, error ? "border-danger focus:border-danger focus:ring-danger/15" : "", className)}
        {...props}
      />
      {error ? (
        <p id={errorId} className="text-sm text-danger">
          {error}
        </p>
      ) : null}
    </div>
  );
}
