"use client";

import { useTranslations } from "next-intl";
import { ReviewCard } from "@/components/review/ReviewCard";
import { cn } from "@/components/ui/cn";
import { focusBars } from "@/lib/review/rules";

export type FocusTrendDay = { date: string; day_of_week: string; focus_minutes: number };
const DAY_KEYS: Record<string, string> = { Mon: "mon", Tue: "tue", Wed: "wed", Thu: "thu", Fri: "fri", Sat: "sat", Sun: "sun" };

export function FocusTrendChart({ dailyData, peakDay }: { dailyData: FocusTrendDay[]; peakDay: string | null }) {
  const t = useTranslations("FocusTrendChart");
  const bars = focusBars(dailyData.map((d) => d.focus_minutes));
  return (
    <ReviewCard title={t("title")} testId="focus-trend">
      <div className="flex h-44 items-end gap-2 pt-6">
        {dailyData.map((day, i) => {
          const peak = day.date === peakDay;
          return (
            <div key={day.date} className="flex h-full flex-1 flex-col items-center justify-end gap-1">
              {peak ? <span className="text-[10px] font-semibold text-brand-deep">{t("peak")}</span> : null}
              <div
                title={t("tooltip", { minutes: day.focus_minutes })}
                data-testid="focus-bar"
                className={cn("w-full max-w-10 rounded-t-lg bg-brand", peak && "shadow-lg shadow-brand/40 -translate-y-1")}
                style={{ height: `${bars[i].height}%`, opacity: bars[i].shade }}
              />
            </div>
          );
        })}
      </div>
      <div className="flex gap-2">
        {dailyData.map((day) => (
          <span key={day.date} className="flex-1 text-center text-xs text-muted">
            {DAY_KEYS[day.day_of_week] ? t(`days.${DAY_KEYS[day.day_of_week]}`) : day.day_of_week}
          </span>
        ))}
      </div>
    </ReviewCard>
  );
}
