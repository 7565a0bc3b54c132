import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";

export function GlassCard({ children, className }: { children: ReactNode; className?: string }) {
  return (
    <div className={cn("rounded-3xl border border-line bg-surface p-4 shadow-[0_24px_60px_-28px_rgba(120,72,10,0.35)] backdrop-blur-xl sm:p-8", className)}>
      {children}
    </div>
  );
}
