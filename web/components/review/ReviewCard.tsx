import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";

// The frame every card of the review shares.
export function ReviewCard({
  title,
  action,
  children,
  className,
  testId,
}: {
  title: ReactNode;
  action?: ReactNode;
  children: ReactNode;
  className?: string;
  testId?: string;
}) {
  return (
    <section data-testid={testId} className={cn("grid content-start gap-4 rounded-3xl border border-line bg-surface p-5", className)}>
      <div className="flex items-start justify-between gap-3">
        <h2 className="font-semibold text-ink">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}
