"use client";

import { Loader2, Plus, Search, X } from "lucide-react";
import { useTranslations } from "next-intl";
import { useRouter } from "next/navigation";
import { useEffect, useRef, useState } from "react";
import { themeStyles } from "@/components/journeys/theme-styles";
import { cn } from "@/components/ui/cn";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";
import { journeysApi } from "@/lib/api/endpoints";
import { ApiError } from "@/lib/api/client";
import { errorText } from "@/lib/errors/error-text";
import type { JourneyListResult, JourneySummary, JourneyTheme } from "@/lib/journeys/records";
import { usePress } from "@/lib/requests/press";
import { cardBarPercent, cardStatusTile, journeyTheme, type JourneyFilter, visibleJourneys } from "@/lib/journeys/rules";

type Props = { createTrigger?: number; onJourneyCountChange?: (count: number) => void };

const CATEGORIES: Array<[JourneyTheme, string]> = [
  ["fitness", "fitness"],
  ["learning", "learning"],
  ["work", "work"],
  ["life", "life"],
];

export function JourneyDashboard({ createTrigger = 0, onJourneyCountChange }: Props) {
  const t = useTranslations("JourneyDashboard");
  const router = useRouter();
  const [data, setData] = useState<JourneyListResult | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [filter, setFilter] = useState<JourneyFilter>("recent");
  const [open, setOpen] = useState(false);
  const [form, setForm] = useState({ title: "", outcome: "", category: "fitness" as JourneyTheme, generate: true });
  const seenTrigger = useRef(createTrigger);
  const countChange = useRef(onJourneyCountChange);
  useEffect(() => {
    countChange.current = onJourneyCountChange;
  });

  useEffect(() => {
    let live = true;
    journeysApi
      .list()
      .then((reply) => live && setData(reply as JourneyListResult))
      .catch((failure) => {
        console.error("Failed to load journeys:", failure);
        if (live) setError(t("loadError"));
      })
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [t]);

  const journeys = data?.journeys ?? [];
  useEffect(() => countChange.current?.(journeys.length), [journeys.length]);

  useEffect(() => {
    if (createTrigger > seenTrigger.current) {
      seenTrigger.current = createTrigger;
      void Promise.resolve().then(() => setOpen(true));
    }
  }, [createTrigger]);

  const creation = usePress(async () => {
    const title = form.title.trim();
    if (!title) return;
    try {
      const outcome = form.outcome.trim();
      const body: Record<string, unknown> = { title, category: form.category, generate_initial_stage: form.generate };
      if (outcome) body.target_outcome = outcome;
      const journey = (await journeysApi.create(body)) as { id: string };
      setOpen(false);
      setForm({ title: "", outcome: "", category: "fitness", generate: true });
      router.push(`/journeys/${encodeURIComponent(journey.id)}`);
    } catch (failure) {
      console.error("Failed to create journey:", failure);
      setError(failure instanceof ApiError ? errorText(failure, t("createError")) : t("createError"));
    }
  });
  const creating = creation.pending;

  const stats = data?.stats ?? {};
  const shown = visibleJourneys(journeys, search, filter);
  const tiles: Array<[string, number | undefined]> = [
    ["active", stats.active_count],
    ["risk", stats.risk_count],
    ["checkins", stats.pending_checkin_count],
    ["paused", stats.paused_count],
  ];

  return (
    <section className="grid grid-cols-[minmax(0,1fr)] gap-4" data-testid="journey-dashboard">
      <div className="grid grid-cols-2 gap-3 sm:grid-cols-4">
        {tiles.map(([key, value]) => (
          <div key={key} className="rounded-2xl border border-line bg-surface p-4">
            <p className="text-xs font-medium text-muted">{t(`stats.${key}`)}</p>
            <p className="mt-1 text-2xl font-bold text-ink" data-testid={`journey-stat-${key}`}>
              {value ?? 0}
            </p>
          </div>
        ))}
      </div>
      {error ? (
        <p role="alert" className="rounded-2xl border border-danger/40 bg-danger/10 p-3 text-sm text-danger">
          {error}
        </p>
      ) : null}
      <div className="flex flex-wrap items-center gap-2">
        <label className="relative flex min-w-0 flex-1 basis-56 items-center">
          <Search className="pointer-events-none absolute left-3 h-4 w-4 text-muted" aria-hidden />
          <input
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t("searchPlaceholder")}
            aria-label={t("searchPlaceholder")}
            className="h-10 w-full rounded-xl border border-line bg-field pl-9 pr-9 text-sm text-ink outline-none focus:border-brand"
          />
          {search ? (
            <button
              type="button"
              aria-label={t("clearSearch")}
              onClick={() => setSearch("")}
              className="absolute right-2 rounded-full p-1 text-muted hover:text-ink"
            >
              <X className="h-4 w-4" aria-hidden />
            </button>
          ) : null}
        </label>
        <div className="flex gap-1 rounded-xl border border-line bg-surface p-1" role="group">
          {(["recent", "risk", "paused"] as const).map((key) => (
            <button
              key={key}
              type="button"
              aria-pressed={filter === key}
              onClick={() => setFilter(key)}
              className={cn("rounded-lg px-3 py-1.5 text-sm font-medium", filter === key ? "bg-brand text-on-brand" : "text-muted hover:text-ink")}
            >
              {t(`filters.${key}`)}
            </button>
          ))}
        </div>
      </div>

      {loading ? (
        <div className="grid gap-3 sm:grid-cols-2" aria-busy="true">
          {[0, 1, 2, 3].map((i) => (
            <div key={i} className="h-44 animate-pulse rounded-3xl bg-black/5" />
          ))}
        </div>
      ) : journeys.length === 0 ? (
        <div className="rounded-3xl border border-dashed border-line p-8 text-center">
          <p className="font-semibold text-ink">{t("empty.title")}</p>
          <p className="mx-auto mt-2 max-w-md text-sm text-muted">{t("empty.description")}</p>
          <button
            type="button"
            onClick={() => setOpen(true)}
            className="mt-4 inline-flex items-center gap-2 rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong"
          >
            <Plus className="h-4 w-4" aria-hidden />
            {t("empty.action")}
          </button>
        </div>
      ) : shown.length === 0 ? (
        <div className="rounded-3xl border border-dashed border-line p-8 text-center">
          <p className="font-semibold text-ink">{t("noMatch.title")}</p>
          <p className="mt-1 text-sm text-muted">{t("noMatch.description")}</p>
        </div>
      ) : (
        <ul className="grid gap-3 sm:grid-cols-2">
          {shown.map((journey) => (
            <JourneyCard key={journey.id} journey={journey} />
          ))}
        </ul>
      )}

      <JourneyResponsiveModal open={open} onClose={() => setOpen(false)} dialogLabel={t("create.title")} closeAriaLabel={t("create.cancel")}>
        <form className="grid gap-4" {...creation.form()}>
          <div className="pr-8">
            <h2 className="text-lg font-bold text-ink">{t("create.title")}</h2>
            <p className="mt-1 text-sm text-muted">{t("create.description")}</p>
          </div>
          <label className="grid gap-1 text-sm font-medium text-ink">
            {t("create.name")}
            <input
              value={form.title}
              onChange={(e) => setForm({ ...form, title: e.target.value })}
              placeholder={t("create.namePlaceholder")}
              maxLength={200}
              className="h-10 rounded-xl border border-line bg-field px-3 font-normal outline-none focus:border-brand"
            />
          </label>
          <fieldset className="grid gap-2">
            <legend className="mb-1 text-sm font-medium text-ink">{t("create.category")}</legend>
            <div className="grid grid-cols-2 gap-2">
              {CATEGORIES.map(([value, key]) => (
                <button
                  key={value}
                  type="button"
                  aria-pressed={form.category === value}
                  onClick={() => setForm({ ...form, category: value })}
                  className={cn(
                    "rounded-xl border px-3 py-2 text-sm",
                    form.category === value ? "border-brand bg-brand/10 font-semibold text-ink" : "border-line text-muted hover:text-ink",
                  )}
                >
                  {t(`create.categories.${key}`)}
                </button>
              ))}
            </div>
          </fieldset>
          <label className="grid gap-1 text-sm font-medium text-ink">
            {t("create.outcome")}
            <textarea
              value={form.outcome}
              onChange={(e) => setForm({ ...form, outcome: e.target.value })}
              placeholder={t("create.outcomePlaceholder")}
              rows={3}
              maxLength={4000}
              className="rounded-xl border border-line bg-field px-3 py-2 font-normal outline-none focus:border-brand"
            />
          </label>
          <label className="flex items-start gap-3 rounded-xl border border-line p-3 text-sm">
            <input type="checkbox" checked={form.generate} onChange={(e) => setForm({ ...form, generate: e.target.checked })} className="mt-1" />
            <span>
              <span className="block font-medium text-ink">{t("create.generate")}</span>
              <span className="block text-muted">{t("create.generateHint")}</span>
            </span>
          </label>
          <div className="flex justify-end gap-2">
            <button type="button" onClick={() => setOpen(false)} className="rounded-xl border border-line px-4 py-2 text-sm text-ink hover:bg-black/5">
              {t("create.cancel")}
            </button>
            <button
              disabled={!creating && !form.title.trim()}
              {...creation.submit()}
              className="inline-flex items-center gap-2 rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong disabled:opacity-60 aria-disabled:opacity-60"
            >
              {creating ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : null}
              {creating ? t("create.creating") : t("create.submit")}
            </button>
          </div>
        </form>
      </JourneyResponsiveModal>
    </section>
  );
}

function JourneyCard({ journey }: { journey: JourneySummary }) {
  const t = useTranslations("JourneyDashboard");
  const theme = journeyTheme(journey);
  const style = themeStyles[theme];
  const tile = cardStatusTile(journey);
  const [label, value] =
    tile === "paused"
      ? [t("stats.paused"), t("status.paused")]
      : tile === "checkins"
        ? [t("stats.checkins"), String(journey.pending_checkin_count)]
        : tile === "risk"
          ? [t("stats.risk"), t("risk.high")]
          : [t("cards.stableProgress"), t("risk.low")];
  return (
    <li>
      <a
        href={`/journeys/${encodeURIComponent(journey.id)}`}
        data-testid="journey-card"
        className={cn("grid h-full gap-3 rounded-3xl border p-5 transition hover:-translate-y-0.5 hover:shadow-lg", style.card)}
      >
        <span className={cn("w-fit rounded-full px-2.5 py-0.5 text-xs font-semibold", style.chip)}>{t(`themes.${theme}`)}</span>
        <div className="min-w-0">
          <h3 className="truncate text-lg font-bold text-ink">{journey.title}</h3>
          <p className="mt-1 line-clamp-2 text-sm text-muted">{journey.target_outcome || journey.description || t("cards.noOutcome")}</p>
        </div>
        <div>
          <div className="flex items-center justify-between gap-2 text-xs text-muted">
            <span className="truncate">{journey.current_stage?.title ?? t("cards.noStage")}</span>
            <span className="font-semibold text-ink">{journey.progress_percent}%</span>
          </div>
          <div className="mt-1 h-2 overflow-hidden rounded-full bg-black/10">
            <div className={cn("h-full rounded-full", style.bar)} style={{ width: `${cardBarPercent(journey.progress_percent)}%` }} />
          </div>
        </div>
        <div className="grid grid-cols-2 gap-2">
          <div className="rounded-2xl bg-surface-strong/70 p-3">
            <p className="text-xs text-muted">{t("cards.openTasks")}</p>
            <p className="text-lg font-bold text-ink">{journey.pending_task_count}</p>
          </div>
          <div className="rounded-2xl bg-surface-strong/70 p-3">
            <p className="text-xs text-muted">{label}</p>
            <p className="truncate text-lg font-bold text-ink">{value}</p>
          </div>
        </div>
      </a>
    </li>
  );
}
