"use client";

import { AlertTriangle, BarChart3, Clock, ShieldAlert, TrendingDown, TrendingUp } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useState } from "react";
import { cn } from "@/components/ui/cn";
import {
  activeStreak,
  ageOf,
  anomalies,
  barHeight,
  chartScale,
  checkinRate,
  combineSeries,
  completedActions,
  type JourneyWeeklyReview,
  pointsOf,
  rateChange,
  type ReviewPeriod,
  scopeOf,
  shownRate,
  suggestions,
} from "@/lib/journeys/review";
import { formatLocalizedDateTime, formatLocalizedNumber } from "@/lib/locale/format";

const pct = (rate: number) => Math.round(rate * 100);

export function JourneyReviewPanel({ data, period = "week" }: { data: JourneyWeeklyReview; period?: ReviewPeriod }) {
  const t = useTranslations("JourneyReview");
  const locale = useLocale();
  const [filter, setFilter] = useState("all");
  const num = (n: number) => formatLocalizedNumber(n, locale);
  const scope = scopeOf(data, filter);
  const series = combineSeries(scope);
  const rate = shownRate(series, period, data.stats.checkin_completion_rate);
  const change = rateChange(series, period);
  const scale = chartScale(series);
  const hints = suggestions(scope);
  const risks = anomalies(scope);
  const stageOf = (title: string | null) => title || t("noStage");
  const weekLabel = (value: string) => formatLocalizedDateTime(value, locale, { month: "numeric", day: "numeric", timeZone: "UTC" });

  return (
    <div className="grid grid-cols-[minmax(0,1fr)] gap-4" data-testid="journey-review">
      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <Figure label={t("figures.active")} testId="journey-figure-active" value={num(data.stats.active_journeys)}>
          {data.stats.risk_journeys > 0 ? (
            <span className="inline-flex items-center gap-1 text-xs text-orange-700 dark:text-orange-400">
              <AlertTriangle className="h-3.5 w-3.5" aria-hidden />
              {t("figures.atRisk")}
            </span>
          ) : (
            <span className="inline-flex items-center gap-1 text-xs text-emerald-700 dark:text-emerald-400">
              <TrendingUp className="h-3.5 w-3.5" aria-hidden />
              {t("figures.stable")}
            </span>
          )}
        </Figure>
        <Figure label={t("figures.stages")} value={num(data.stats.active_stages)}>
          <span className="text-xs text-muted">{t("units.stageCount", { count: data.stats.active_stages })}</span>
        </Figure>
        <Figure label={t("figures.risk")} value={num(data.stats.risk_journeys)} emphasis={data.stats.risk_journeys > 0}>
          <span className="text-xs text-muted">{t("units.riskJourneyCount", { count: data.stats.risk_journeys })}</span>
        </Figure>
        <Figure label={t("figures.rate")} testId="journey-figure-rate" value={`${pct(rate)}%`}>
          {change === null ? null : change >= 0 ? (
            <span className="inline-flex items-center gap-1 text-xs text-emerald-700 dark:text-emerald-400" data-testid="journey-rate-change">
              <TrendingUp className="h-3.5 w-3.5" aria-hidden />+{pct(change)}%
            </span>
          ) : (
            <span className="inline-flex items-center gap-1 text-xs text-red-700 dark:text-red-400" data-testid="journey-rate-change">
              <TrendingDown className="h-3.5 w-3.5" aria-hidden />
              {pct(change)}%
            </span>
          )}
        </Figure>
      </div>

      <section className="grid gap-4 rounded-3xl border border-line bg-surface p-5">
        <div className="flex flex-wrap items-center justify-between gap-3">
          <h2 className="font-semibold text-ink">{t("trend.title")}</h2>
          <select
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            aria-label={t("trend.title")}
            className="max-w-full rounded-xl border border-line bg-field px-3 py-1.5 text-sm text-ink"
          >
            <option value="all">{t("trend.all")}</option>
            {data.journeys.map((j) => (
              <option key={j.id} value={j.id}>
                {j.title}
              </option>
            ))}
          </select>
        </div>
        {series.length === 0 ? (
          <p className="text-sm text-muted">{t("trend.empty")}</p>
        ) : (
          <>
            <div className="flex h-40 items-end gap-2 overflow-x-auto">
              {series.map((p, i) => {
                const label = weekLabel(p.week_start);
                const tip = t("trend.tooltip", {
                  date: label ?? p.week_start,
                  actionCount: p.action_completed_count,
                  checkinCount: p.checkin_completed_count,
                  checkinTotal: p.checkin_total_count,
                });
                return (
                  <div key={i} title={tip} className="flex h-full min-w-8 flex-1 flex-col justify-end" data-testid="journey-trend-point">
                    <div className="flex h-full items-end justify-center gap-1">
                      {p.action_completed_count > 0 ? (
                        <div className="w-3 rounded-t bg-brand" style={{ height: `${barHeight(p.action_completed_count, scale)}%` }} />
                      ) : null}
                      {p.checkin_completed_count > 0 ? (
                        <div className="w-3 rounded-t bg-brand/40" style={{ height: `${barHeight(p.checkin_completed_count, scale)}%` }} />
                      ) : null}
                    </div>
                  </div>
                );
              })}
            </div>
            <div className="flex gap-2 overflow-x-auto">
              {series.map((p, i) => (
                <span key={i} className="min-w-8 flex-1 text-center text-[11px] text-muted">
                  {weekLabel(p.week_start) ?? `#${i + 1}`}
                  {i === series.length - 1 ? ` ${t("trend.thisWeek")}` : ""}
                </span>
              ))}
            </div>
            <div className="flex flex-wrap gap-4 text-xs text-muted">
              <span className="inline-flex items-center gap-1.5">
                <span className="h-2.5 w-2.5 rounded bg-brand" />
                {t("trend.legendActions")}
              </span>
              <span className="inline-flex items-center gap-1.5">
                <span className="h-2.5 w-2.5 rounded bg-brand/40" />
                {t("trend.legendCheckins")}
              </span>
            </div>
          </>
        )}
      </section>

      <div className="grid gap-4 lg:grid-cols-2">
        <section className="grid content-start gap-3 rounded-3xl border border-line bg-surface p-5" data-testid="journey-suggestions">
          <h2 className="font-semibold text-ink">{t("suggestions.title")}</h2>
          {hints.length === 0 ? (
            <div>
              <p className="font-medium text-ink">{t("suggestions.emptyTitle")}</p>
              <p className="text-sm text-muted">{t("suggestions.emptyBody")}</p>
            </div>
          ) : (
            hints.map((s) => {
              const month = pointsOf(s.journey).slice(-4);
              const streak = activeStreak(pointsOf(s.journey));
              const warning = s.kind === "reduceScope";
              const [title, body, button] =
                s.kind === "advanceStage"
                  ? [
                      t("suggestions.advance.title", { journey: s.journey.title }),
                      t("suggestions.advance.body", { weeks: Math.max(streak, 2), rate: pct(checkinRate(month)), actions: completedActions(month) }),
                      t("suggestions.advance.action"),
                    ]
                  : s.kind === "reduceScope"
                    ? [
                        t("suggestions.reduce.title", { journey: s.journey.title }),
                        t("suggestions.reduce.body", {
                          stage: stageOf(s.journey.current_stage_title),
                          pendingCheckins: s.journey.pending_checkin_count,
                          days: ageOf(s.journey),
                        }),
                        t("suggestions.reduce.action"),
                      ]
                    : [
                        t("suggestions.protect.title", { journey: s.journey.title }),
                        t("suggestions.protect.body", { stage: stageOf(s.journey.current_stage_title), weeks: Math.max(streak, 1) }),
                        t("suggestions.protect.action"),
                      ];
              return (
                <article key={s.id} className="grid gap-2 rounded-2xl border border-line p-4" data-testid="journey-suggestion">
                  <p className="flex items-start gap-2 font-medium text-ink">
                    {warning ? (
                      <AlertTriangle className="mt-0.5 h-4 w-4 shrink-0 text-orange-500" aria-hidden />
                    ) : (
                      <TrendingUp className="mt-0.5 h-4 w-4 shrink-0 text-emerald-600" aria-hidden />
                    )}
                    {title}
                  </p>
                  <p className="text-sm text-muted">{body}</p>
                  <button type="button" className="w-fit rounded-lg border border-line px-3 py-1 text-xs font-medium text-ink hover:bg-black/5">
                    {button}
                  </button>
                </article>
              );
            })
          )}
        </section>

        <section className="grid content-start gap-3 rounded-3xl border border-line bg-surface p-5" data-testid="journey-anomalies">
          <h2 className="font-semibold text-ink">{t("risks.title")}</h2>
          {risks.length === 0 ? (
            <p className="text-sm text-muted">{t("risks.empty")}</p>
          ) : (
            risks.map((a) => {
              const [Icon, tone, category, body] =
                a.kind === "disconnected"
                  ? [Clock, "text-red-700 dark:text-red-400", t("risks.disconnected.title"), t("risks.disconnected.body", { days: ageOf(a.journey) })]
                  : a.kind === "checkinDrop"
                    ? [
                        BarChart3,
                        "text-orange-700 dark:text-orange-400",
                        t("risks.drop.title"),
                        t("risks.drop.body", { previousRate: pct(a.previousRate), currentRate: pct(a.currentRate) }),
                      ]
                    : [
                        ShieldAlert,
                        "text-slate-500",
                        t("risks.stale.title"),
                        t("risks.stale.body", { stage: stageOf(a.journey.current_stage_title), pendingCheckins: a.journey.pending_checkin_count }),
                      ];
              return (
                <article key={a.id} className="grid gap-1 rounded-2xl border border-line p-4" data-testid="journey-anomaly">
                  <p className={cn("inline-flex items-center gap-1.5 text-xs font-semibold", tone)}>
                    <Icon className="h-3.5 w-3.5" aria-hidden />
                    {category}
                  </p>
                  <p className="font-medium text-ink">{a.journey.title}</p>
                  <p className="text-sm text-muted">{body}</p>
                </article>
              );
            })
          )}
        </section>
      </div>
    </div>
  );
}

function Figure({
  label,
  value,
  children,
  emphasis,
  testId,
}: {
  label: string;
  value: string;
  children?: React.ReactNode;
  emphasis?: boolean;
  testId?: string;
}) {
  return (
    <div className="grid gap-1 rounded-2xl border border-line bg-surface p-4">
      <p className="text-xs font-medium text-muted">{label}</p>
      <p className={cn("text-2xl font-bold", emphasis ? "text-orange-700 dark:text-orange-400" : "text-ink")} data-testid={testId}>
        {value}
      </p>
      {children}
    </div>
  );
}
