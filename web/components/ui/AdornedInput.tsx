import { forwardRef, type InputHTMLAttributes, type ReactNode } from "react";
import { cn } from "@/components/ui/cn";
import { inputClassName } from "@/components/ui/GlassInput";

type Props = InputHTMLAttributes<HTMLInputElement> & {
  leftAdornment?: ReactNode;
  rightAdornment?: ReactNode;
  containerClassName?: string;
  inputClassName?: string;
};

export const AdornedInput = forwardRef<HTMLInputElement, Props>(function AdornedInput(
  { leftAdornment, rightAdornment, containerClassName, inputClassName: ownInputClass, className, ...props },
  ref,
) {
  return (
    <div className={cn("relative", containerClassName, className)}>
      {leftAdornment ? <span className="pointer-events-none absolute inset-y-0 left-0 flex items-center pl-4 text-muted">{leftAdornment}</span> : null}
      <input ref={ref} className={cn(inputClassName, leftAdornment ? "pl-11" : "", rightAdornment ? "pr-10" : "", ownInputClass)} {...props} />
      {rightAdornment ? <span className="absolute inset-y-0 right-0 flex items-center pr-1.5">{rightAdornment}</span> : null}
    </div>
  );
});
