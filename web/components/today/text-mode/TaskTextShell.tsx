"use client";

import { AlertTriangle, ArrowLeft, CircleDot, CloudCheck, FileText, RefreshCw } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";
import type { BadgeState } from "@/components/today/text-mode/TaskTextEditor";

// Icons are made once: the shell is drawn again on every key typed in the editor below it.
const BACK_ICON = <ArrowLeft className="h-4 w-4" aria-hidden />;
const TAB_ICON = <FileText className="h-4 w-4" aria-hidden />;

const BADGE: Record<BadgeState, { icon: ReactNode; tone: string }> = {
  synced: { icon: <CloudCheck className="h-4 w-4" aria-hidden />, tone: "text-emerald-700 dark:text-emerald-400" },
  syncing: { icon: <RefreshCw className="h-4 w-4 animate-spin" aria-hidden />, tone: "text-amber-700 dark:text-amber-400" },
  error: { icon: <AlertTriangle className="h-4 w-4" aria-hidden />, tone: "text-red-700 dark:text-red-400" },
  dirty: { icon: <CircleDot className="h-4 w-4" aria-hidden />, tone: "text-sky-700 dark:text-sky-400" },
};

export function TaskTextShell({
  backLabel,
  tabLabel,
  syncStatusLabel,
  syncState = "synced",
  onBack,
  actions,
  children,
}: {
  backLabel: string;
  tabLabel: string;
  syncStatusLabel: string;
  syncState?: BadgeState;
  onBack: () => void;
  actions?: ReactNode;
  children: ReactNode;
}) {
  const badge = BADGE[syncState];
  // No backdrop blur: only the page's flat background lies beneath the tab bar, which a blur leaves as it is,
  // while the window's engine, without a GPU, would blur it again in software for every frame it draws.
  return (
    <section className="grid gap-3">
      <div className="flex items-center justify-between gap-3 rounded-2xl border border-line bg-surface px-2 py-1.5">
        <div className="flex min-w-0 items-center gap-1">
          <button
            type="button"
            onClick={onBack}
            aria-label={backLabel}
            title={backLabel}
            className="rounded-xl p-2 text-muted transition hover:bg-black/5 hover:text-ink"
          >
            {BACK_ICON}
          </button>
          <span className="inline-flex items-center gap-1.5 rounded-xl bg-brand/10 px-3 py-1.5 text-sm font-semibold text-brand-deep">
            {TAB_ICON}
            {tabLabel}
          </span>
        </div>
        <div className="flex items-center gap-2">
          {actions}
          <span role="status" data-testid="sync-badge" className={cn("inline-flex items-center gap-1.5 text-sm font-medium whitespace-nowrap", badge.tone)}>
            {badge.icon}
            {syncStatusLabel}
          </span>
        </div>
      </div>
      {children}
    </section>
  );
}
