"use client";

import { useTranslations } from "next-intl";
import { cn } from "@/components/ui/cn";

export type InboxFilter = "all" | "task" | "reminder" | "idea" | "pending";
const FILTERS: InboxFilter[] = ["all", "task", "reminder", "idea", "pending"];

export function InboxFilterBar({ value, onChange }: { value: InboxFilter; onChange: (value: InboxFilter) => void }) {
  const t = useTranslations("Inbox.categories");
  return (
    <div className="flex flex-wrap gap-2" role="group" aria-label={t("all")}>
      {FILTERS.map((key) => (
        <button
          key={key}
          type="button"
          aria-pressed={value === key}
          onClick={() => onChange(key)}
          className={cn(
            "rounded-full border px-3 py-1.5 text-sm font-medium transition",
            value === key ? "border-brand bg-brand text-on-brand" : "border-line bg-surface-strong text-muted hover:text-ink",
          )}
        >
          {t(key)}
        </button>
      ))}
    </div>
  );
}
