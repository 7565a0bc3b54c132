"use client";

import { Loader2 } from "lucide-react";
import { useTranslations } from "next-intl";
import { useState } from "react";
import { ReviewCard } from "@/components/review/ReviewCard";
import { reviewApi } from "@/lib/api/endpoints";
import { useRequests } from "@/lib/requests/hooks";
import { WEEKLY_REVIEW_KEY } from "@/lib/requests/keys";
import { usePress } from "@/lib/requests/press";

// The weekly review: applying strategies outdates a review load asked before it.

export type StrategySuggestion = { id: string; title: string; description: string; is_applied: boolean };

export function StrategySuggestionCard({ suggestions, onApply }: { suggestions: StrategySuggestion[]; onApply?: (ids: string[]) => void }) {
  const t = useTranslations("StrategySuggestionCard");
  const [ticked, setTicked] = useState(() => new Set(suggestions.filter((s) => s.is_applied).map((s) => s.id)));
  const requests = useRequests();
  const toggle = (id: string) =>
    setTicked((set) => {
      const next = new Set(set);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });
  const apply = usePress(async () => {
    const ids = suggestions.filter((s) => ticked.has(s.id)).map((s) => s.id);
    const outcome = await requests.write(WEEKLY_REVIEW_KEY, (signal) => reviewApi.applyStrategies(ids, { signal }));
    if (outcome.status === "ok") onApply?.(ids);
    else console.error("Failed to apply strategies:", outcome.status === "error" ? outcome.error : outcome.status);
  });
  const applying = apply.pending;
  return (
    <ReviewCard title={t("title")} testId="strategy-card">
      <ul className="grid gap-2">
        {suggestions.map((s) => (
          <li key={s.id}>
            <label className="flex cursor-pointer items-start gap-3 rounded-2xl border border-line p-3">
              <input type="checkbox" checked={ticked.has(s.id)} onChange={() => toggle(s.id)} className="mt-1" />
              <span className="min-w-0">
                <span className="block font-medium text-ink">{s.title}</span>
                <span className="block text-sm text-muted">{s.description}</span>
              </span>
            </label>
          </li>
        ))}
      </ul>
      <button
        type="button"
        disabled={!applying && ticked.size === 0}
        {...apply.press()}
        className="inline-flex items-center justify-center gap-2 rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong disabled:opacity-60 aria-disabled:opacity-60"
      >
        {applying ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : null}
        {applying ? t("applying") : t("apply")}
      </button>
    </ReviewCard>
  );
}
