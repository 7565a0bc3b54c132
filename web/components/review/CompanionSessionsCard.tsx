"use client";

import { useLocale, useTranslations } from "next-intl";
import { ReviewCard } from "@/components/review/ReviewCard";
import { formatLocalizedDateTime } from "@/lib/locale/format";

export type CompanionSessionDigest = {
  session_id: string;
  mode: string;
  started_at: string | null;
  ended_at: string | null;
  final_summary: string | null;
  running_summary: string | null;
  focus_arc: string | null;
  progress_signal_count: number;
  friction_signal_count: number;
  attention_shift_count: number;
  trajectory_segments: Array<{ title: string; created_at: string }>;
};

export function CompanionSessionsCard({ sessions }: { sessions: CompanionSessionDigest[] }) {
  const t = useTranslations("CompanionSessionsCard");
  const locale = useLocale();
  // An unreadable time shows as it came, so the card never breaks on it.
  const when = (value: string | null) =>
    value ? (formatLocalizedDateTime(value, locale, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" }) ?? value) : t("inProgress");
  return (
    <ReviewCard title={t("title")} testId="companion-sessions">
      <p className="-mt-2 text-sm text-muted">{t("description")}</p>
      {sessions.length === 0 ? (
        <p className="rounded-2xl border border-dashed border-line p-4 text-sm text-muted">{t("empty")}</p>
      ) : (
        <ul className="grid gap-3">
          {sessions.map((s) => (
            <li key={s.session_id} className="grid gap-2 rounded-2xl border border-line p-4">
              <div className="flex flex-wrap items-center gap-2 text-xs">
                <span className="rounded-full bg-brand/15 px-2 py-0.5 font-semibold text-brand-deep">
                  {s.mode === "interactive" ? t("modeInteractive") : t("modeRecord")}
                </span>
                <span className="text-muted">
                  {when(s.started_at)} - {when(s.ended_at)}
                </span>
              </div>
              <div className="flex items-center justify-between gap-2">
                <span className="text-sm font-semibold text-ink">{t("summary")}</span>
                <a
                  href={`/review/companion/${encodeURIComponent(s.session_id)}?back=%2Freview`}
                  className="text-sm font-medium text-brand-deep hover:underline"
                >
                  {t("viewDetail")}
                </a>
              </div>
              <p className="text-sm text-ink">{s.final_summary || s.running_summary || t("noSummary")}</p>
              {s.focus_arc ? (
                <div className="flex flex-wrap gap-2 text-xs">
                  <span className="rounded-full bg-black/5 px-2 py-0.5 text-ink">
                    {t("focusArc")}: {s.focus_arc}
                  </span>
                  <span className="rounded-full bg-emerald-500/15 px-2 py-0.5 text-emerald-700 dark:text-emerald-300">
                    {t("progress", { count: s.progress_signal_count })}
                  </span>
                  <span className="rounded-full bg-orange-500/15 px-2 py-0.5 text-orange-700 dark:text-orange-300">
                    {t("friction", { count: s.friction_signal_count + s.attention_shift_count })}
                  </span>
                </div>
              ) : null}
              {s.trajectory_segments.length ? (
                <div className="text-xs text-muted">
                  <span className="font-semibold text-ink">{t("trajectory")}</span>{" "}
                  {s.trajectory_segments
                    .slice(0, 3)
                    .map((seg) => seg.title)
                    .join(" · ")}
                </div>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </ReviewCard>
  );
}
