"use client";

import { useTranslations } from "next-intl";
import { ReviewCard } from "@/components/review/ReviewCard";

export type StuckReasonShare = { reason: string; label: string; percentage: number };

const KNOWN: Record<string, [string, string]> = {
  start_difficulty: ["startDifficulty", "bg-red-500"],
  distraction: ["distraction", "bg-orange-500"],
  time_underestimate: ["timeUnderestimate", "bg-yellow-500"],
  unclear_next_step: ["unclearNextStep", "bg-blue-500"],
  overwhelmed: ["overwhelmed", "bg-purple-500"],
};

export function StuckReasonsCard({ reasons }: { reasons: StuckReasonShare[] }) {
  const t = useTranslations("StuckReasonsCard");
  return (
    <ReviewCard title={t("title")} testId="stuck-reasons">
      {reasons.length === 0 ? (
        <p className="text-sm text-muted">{t("empty")}</p>
      ) : (
        <ul className="grid gap-3">
          {reasons.map((r) => {
            const known = KNOWN[r.reason];
            const width = Math.max(0, Math.min(100, r.percentage));
            return (
              <li key={r.reason} className="grid gap-1">
                <div className="flex justify-between text-sm">
                  <span className="text-ink">{known ? t(`reasons.${known[0]}`) : r.label}</span>
                  <span className="font-semibold text-ink">{r.percentage}%</span>
                </div>
                <div className="h-2 overflow-hidden rounded-full bg-black/10">
                  <div className={`h-full rounded-full ${known ? known[1] : "bg-gray-400"}`} style={{ width: `${width}%` }} />
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </ReviewCard>
  );
}
