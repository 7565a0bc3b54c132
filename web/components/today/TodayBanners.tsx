"use client";

import { AlertTriangle, Bot } from "lucide-react";
import { useTranslations } from "next-intl";
import { Spinner } from "@/components/ui/Spinner";
import type { AiIndicator } from "@/components/today/today-rules";
import { usePress } from "@/lib/requests/press";

export function AiWorkIndicator({ indicator }: { indicator: NonNullable<AiIndicator> }) {
  const t = useTranslations("TodayPage.aiIndicator");
  return (
    <div role="status" className="flex items-center gap-2 rounded-2xl border border-brand/25 bg-brand/10 px-4 py-2.5 text-sm text-brand-deep">
      <Bot className={indicator.kind === "working" ? "h-4 w-4 animate-pulse" : "h-4 w-4"} aria-hidden />
      <span className="min-w-0 truncate">{t(indicator.kind, { item: indicator.item })}</span>
    </div>
  );
}

export function OverdueAlert({ count, onRescheduleAll }: { count: number; onRescheduleAll: () => Promise<void> | void }) {
  const t = useTranslations("TodayPage.overdueAlert");
  const reschedule = usePress(async () => {
    await onRescheduleAll();
  });
  return (
    <div className="flex flex-wrap items-center justify-between gap-3 rounded-2xl border border-indigo-200 bg-indigo-50 px-4 py-3 text-indigo-900 dark:border-indigo-400/30 dark:bg-indigo-500/10 dark:text-indigo-100">
      <p className="flex items-center gap-2 text-sm font-semibold">
        <AlertTriangle className="h-4 w-4" aria-hidden />
        {t("countLabel", { count })}
      </p>
      <button
        type="button"
        {...reschedule.press()}
        className="inline-flex items-center gap-2 rounded-xl bg-indigo-600 px-3 py-1.5 text-sm font-semibold text-white transition hover:bg-indigo-700 aria-disabled:opacity-60"
      >
        {reschedule.pending ? <Spinner className="h-3.5 w-3.5" /> : null}
        {t("rescheduleAll")}
      </button>
    </div>
  );
}
