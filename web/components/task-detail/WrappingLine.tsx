"use client";

import { type ComponentProps, type Ref, useEffect, useLayoutEffect, useRef } from "react";
import { cn } from "@/components/ui/cn";

type Props = Omit<ComponentProps<"textarea">, "rows" | "onChange" | "value"> & {
  value: string;
  onValueChange: (text: string) => void;
  ref?: Ref<HTMLTextAreaElement>;
};

// A one-line text field that wraps instead of cutting a long title off: it grows to show every line of
// the wrapped text, and keeps the text on one line (Enter leaves the field, a pasted line break becomes a
// space).
export function WrappingLine({ value, onValueChange, onKeyDown, className, ref, ...rest }: Props) {
  const own = useRef<HTMLTextAreaElement | null>(null);
  const fit = () => {
    const field = own.current;
    if (!field) return;
    field.style.height = "auto";
    field.style.height = `${field.scrollHeight}px`;
  };
  useLayoutEffect(fit, [value]);
  // A narrower or wider window wraps the text anew.
  useEffect(() => {
    const field = own.current;
    if (!field || typeof ResizeObserver === "undefined") return;
    let width = field.clientWidth;
    const observer = new ResizeObserver(() => {
      if (field.clientWidth === width) return;
      width = field.clientWidth;
      fit();
    });
    observer.observe(field);
    return () => observer.disconnect();
  }, []);
  return (
    <textarea
      {...rest}
      ref={(node) => {
        own.current = node;
        if (typeof ref === "function") ref(node);
        else if (ref) ref.current = node;
      }}
      rows={1}
      value={value}
      onChange={(event) => onValueChange(event.target.value.replace(/[\r\n]+/g, " "))}
      onKeyDown={(event) => {
        if (event.key === "Enter") {
          event.preventDefault();
          event.currentTarget.blur();
        }
        onKeyDown?.(event);
      }}
      className={cn("block resize-none overflow-hidden [overflow-wrap:anywhere]", className)}
    />
  );
}
