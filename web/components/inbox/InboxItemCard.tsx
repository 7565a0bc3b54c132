"use client";

import { Sparkles } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { type InboxItem, isKnownCategory, styleOf } from "@/components/inbox/categories";
import type { PressProps } from "@/lib/requests/press";
import { cn } from "@/components/ui/cn";
import { formatLocalizedDateTime } from "@/lib/locale/format";

const DAY_MS = 86_400_000;

// Today's items show the time, yesterday's say so, the last week's the weekday, older ones the date.
export function captureTimeLabel(createdAt: string, locale: string, yesterday: string, now = Date.now()): string {
  const at = Date.parse(createdAt);
  if (Number.isNaN(at)) return "";
  const days = Math.floor((now - at) / DAY_MS);
  if (days <= 0) return formatLocalizedDateTime(at, locale, { hour: "2-digit", minute: "2-digit" }) ?? "";
  if (days === 1) return yesterday;
  if (days <= 6) return formatLocalizedDateTime(at, locale, { weekday: "short" }) ?? "";
  return formatLocalizedDateTime(at, locale, { month: "short", day: "numeric" }) ?? "";
}

// `decompose`: the breakdown's press.
type Props = { item: InboxItem; selected?: boolean; onClick: () => void; decompose: PressProps };

export function InboxItemCard({ item, selected, onClick, decompose }: Props) {
  const t = useTranslations("Inbox");
  const locale = useLocale();
  const style = styleOf(item.category);
  return (
    <li
      data-item-id={item.id}
      className={cn(
        "group relative rounded-2xl border border-l-4 bg-surface-strong p-4 transition hover:shadow-md",
        style.border,
        selected ? "border-brand/60 ring-2 ring-brand/20" : "border-line",
      )}
    >
      <button type="button" onClick={onClick} className="block w-full text-left">
        <span className="flex items-center gap-2">
          <span className={cn("rounded-full px-2 py-0.5 text-xs font-semibold", style.badge)}>
            {isKnownCategory(item.category) ? t(`categories.${item.category}`) : item.category}
          </span>
          {item.category === "task" && item.task_id ? (
            <span className="rounded-full bg-emerald-500/15 px-2 py-0.5 text-xs font-medium text-emerald-700 dark:text-emerald-300">{t("card.scheduled")}</span>
          ) : null}
          <span className="ml-auto text-xs text-muted">{captureTimeLabel(item.created_at, locale, t("card.yesterday"))}</span>
        </span>
        <span className="mt-2 block whitespace-pre-wrap break-words text-[15px] text-ink">{item.content}</span>
        {item.voice_transcript ? (
          <span className="mt-1 block text-xs text-muted">{t("card.voiceTranscript", { snippet: item.voice_transcript.slice(0, 20) })}</span>
        ) : null}
      </button>
      {item.category === "task" ? (
        <button
          type="button"
          {...decompose}
          className="absolute bottom-3 right-3 hidden items-center gap-1 rounded-full bg-brand px-3 py-1 text-xs font-semibold text-on-brand shadow group-focus-within:inline-flex group-hover:inline-flex aria-disabled:opacity-60"
        >
          <Sparkles className="h-3 w-3" aria-hidden />
          {t("card.breakDown")}
        </button>
      ) : null}
    </li>
  );
}
