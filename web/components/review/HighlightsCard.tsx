"use client";

import { Sun, Target, Timer, TrendingUp, Zap } from "lucide-react";
import { useTranslations } from "next-intl";
import { ReviewCard } from "@/components/review/ReviewCard";

export type ReviewHighlight = { id: string; title: string; description: string; icon: string; color: string };

const ICONS = { zap: Zap, timer: Timer, sun: Sun, target: Target, trending_up: TrendingUp } as const;
const COLORS: Record<string, string> = {
  blue: "bg-blue-500/15 text-blue-700 dark:text-blue-300",
  green: "bg-emerald-500/15 text-emerald-700 dark:text-emerald-300",
  orange: "bg-orange-500/15 text-orange-700 dark:text-orange-300",
  purple: "bg-purple-500/15 text-purple-700 dark:text-purple-300",
  red: "bg-red-500/15 text-red-700 dark:text-red-300",
};

export function HighlightsCard({ highlights }: { highlights: ReviewHighlight[] }) {
  const t = useTranslations("HighlightsCard");
  return (
    <ReviewCard title={t("title")} testId="highlights">
      {highlights.length === 0 ? (
        <p className="text-sm text-muted">{t("empty")}</p>
      ) : (
        <ul className="grid gap-3">
          {highlights.map((h) => {
            const Icon = ICONS[h.icon as keyof typeof ICONS] ?? Zap;
            return (
              <li key={h.id} className="flex items-start gap-3">
                <span className={`flex h-9 w-9 shrink-0 items-center justify-center rounded-xl ${COLORS[h.color] ?? COLORS.blue}`}>
                  <Icon className="h-4 w-4" aria-hidden />
                </span>
                <span className="min-w-0">
                  <span className="block text-xs font-semibold tracking-wide text-muted uppercase">{h.title}</span>
                  <span className="block text-sm text-ink">{h.description}</span>
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </ReviewCard>
  );
}
