import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";

// The settings page's card: a titled block in the page's one column.
export function SectionCard({ title, aside, children, className }: { title?: ReactNode; aside?: ReactNode; children: ReactNode; className?: string }) {
  return (
    <section className={cn("rounded-3xl border border-line bg-surface p-4 shadow-sm backdrop-blur-xl sm:p-6", className)}>
      {title ? (
        <div className="mb-4 flex items-center justify-between gap-3">
          <h2 className="text-base font-semibold text-ink">{title}</h2>
          {aside}
        </div>
      ) : null}
      {children}
    </section>
  );
}
