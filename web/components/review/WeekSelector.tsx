"use client";

import { useTranslations } from "next-intl";
import { cn } from "@/components/ui/cn";

type Props = { weekOffset: number; onChange: (offset: number) => void; variant?: "history" | "period" };

export function WeekSelector({ weekOffset, onChange, variant = "history" }: Props) {
  const t = useTranslations("WeekSelector");
  const options: Array<[number, string]> = [
    [0, t("thisWeek")],
    [1, variant === "period" ? t("monthly") : t("lastWeek")],
  ];
  return (
    <div role="group" className="flex gap-1 rounded-xl border border-line bg-surface p-1">
      {options.map(([offset, label]) => (
        <button
          key={offset}
          type="button"
          aria-pressed={weekOffset === offset}
          onClick={() => onChange(offset)}
          className={cn("rounded-lg px-3 py-1.5 text-sm font-medium", weekOffset === offset ? "bg-brand text-on-brand" : "text-muted hover:text-ink")}
        >
          {label}
        </button>
      ))}
    </div>
  );
}
