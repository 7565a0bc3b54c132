"use client";

import { Camera, Mic, NotebookPen } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { cn } from "@/components/ui/cn";
import { type CompanionEvent, type CompanionSessionDetail, type RecordType, shortId } from "@/lib/companion/records";
import { buildReview, camelType, recordTitle, type ReviewRecord, trajectoryText } from "@/lib/companion/review";

const COLOUR: Record<RecordType, string> = {
  user_intent: "bg-orange-100 text-orange-800 dark:bg-orange-500/20 dark:text-orange-200",
  visual_context: "bg-amber-100 text-amber-800 dark:bg-amber-500/20 dark:text-amber-200",
  visual_event: "bg-cyan-100 text-cyan-800 dark:bg-cyan-500/20 dark:text-cyan-200",
  attention_shift: "bg-rose-100 text-rose-800 dark:bg-rose-500/20 dark:text-rose-200",
  task_signal: "bg-emerald-100 text-emerald-800 dark:bg-emerald-500/20 dark:text-emerald-200",
  task_context: "bg-violet-100 text-violet-800 dark:bg-violet-500/20 dark:text-violet-200",
  progress_signal: "bg-lime-100 text-lime-800 dark:bg-lime-500/20 dark:text-lime-200",
  friction_signal: "bg-red-100 text-red-800 dark:bg-red-500/20 dark:text-red-200",
  next_step: "bg-emerald-100 text-emerald-800 dark:bg-emerald-500/20 dark:text-emerald-200",
  mode_signal: "bg-sky-100 text-sky-800 dark:bg-sky-500/20 dark:text-sky-200",
  summary_signal: "bg-sky-100 text-sky-800 dark:bg-sky-500/20 dark:text-sky-200",
  trajectory_segment: "bg-fuchsia-100 text-fuchsia-800 dark:bg-fuchsia-500/20 dark:text-fuchsia-200",
  generic: "bg-orange-100 text-orange-800 dark:bg-orange-500/20 dark:text-orange-200",
};

const Chip = ({ className, children }: { className?: string; children: React.ReactNode }) => (
  <span className={cn("inline-flex items-center rounded-full px-2.5 py-0.5 text-xs font-medium", className ?? "bg-line/60 text-ink")}>{children}</span>
);

function Section({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <section className="rounded-3xl border border-line bg-surface-strong p-4 sm:p-5">
      <h2 className="mb-3 text-base font-semibold">{title}</h2>
      {children}
    </section>
  );
}

const Empty = ({ text }: { text: string }) => <p className="text-sm text-muted">{text}</p>;

export function CompanionSessionDetailView({ detail }: { detail: CompanionSessionDetail }) {
  const t = useTranslations("CompanionSessionDetailView");
  const locale = useLocale();
  const format = new Intl.DateTimeFormat(locale, { month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit" });
  // An absent time is a session still running; an unreadable one is shown as it came.
  const when = (value: string | null | undefined) => {
    if (!value) return t("inProgress");
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? value : format.format(new Date(ms));
  };
  const review = buildReview(detail);
  const session = detail.session;
  const label = (type: RecordType) => t(`recordType.${camelType(type)}`);

  const RecordCard = ({ record, extra }: { record: ReviewRecord; extra?: React.ReactNode }) => (
    <li className="rounded-2xl border border-line bg-surface p-3">
      <div className="flex flex-wrap items-center gap-2">
        <Chip className={COLOUR[record.recordType]}>{label(record.recordType)}</Chip>
        {extra}
        <time className="ml-auto text-xs tabular-nums text-muted">{when(record.createdAt)}</time>
      </div>
      <p className="mt-2 text-sm font-semibold">{recordTitle(record, label)}</p>
      <p className="mt-1 whitespace-pre-line break-words text-sm text-ink/85">{record.content ?? t("noContent")}</p>
    </li>
  );

  const figures: Array<[string, number]> = [
    [t("stats.transcripts"), review.counts.transcripts],
    [t("stats.frames"), review.counts.frames],
    [t("stats.visualEvents"), review.visualSegments.length],
    [t("stats.trajectory"), review.trajectory.length],
    [t("stats.progress"), review.counts.progress],
    [t("stats.friction"), review.counts.friction + review.counts.attention],
  ];
  const text = (value: string) => value.trim();
  const segmentChips = (record: ReviewRecord) =>
    (["segment_type", "focus_state"] as const).map((key) => {
      const v = record.meta?.[key];
      return typeof v === "string" && text(v) ? <Chip key={key}>{text(v)}</Chip> : null;
    });

  return (
    <div className="flex flex-col gap-4">
      <header className="rounded-3xl border border-line bg-surface-strong p-4 sm:p-6">
        <Chip className="bg-brand/15 text-brand-deep">{t("badge")}</Chip>
        <h1 className="mt-2 text-2xl font-semibold">{t("title")}</h1>
        <p className="mt-1 text-sm text-muted">{t("description")}</p>
        <div className="mt-4 grid gap-1 rounded-2xl bg-surface p-3 text-sm sm:grid-cols-3">
          <span>{t("started", { value: when(session?.started_at) })}</span>
          <span>{t("ended", { value: when(session?.ended_at) })}</span>
          <span>{t("session", { id: shortId(session?.id) })}</span>
        </div>
        <div className="mt-3 flex flex-wrap gap-2">
          <Chip>{session?.mode === "interactive" ? t("modeInteractive") : t("modeRecord")}</Chip>
          <Chip>{session?.source_page === "today" ? t("sourceToday") : session?.source_page === "focus" ? t("sourceFocus") : t("sourceStandalone")}</Chip>
          {session?.related_task_id ? <Chip>{t("relatedTask", { id: shortId(session.related_task_id) })}</Chip> : null}
          <Chip>{t("eventCount", { count: review.events.length })}</Chip>
          <Chip>{t("sourceCount", { count: review.sources.length })}</Chip>
        </div>
      </header>

      <dl className="grid grid-cols-2 gap-3 sm:grid-cols-3 xl:grid-cols-6">
        {figures.map(([name, value]) => (
          <div key={name} className="rounded-2xl border border-line bg-surface-strong p-3">
            <dt className="text-xs text-muted">{name}</dt>
            <dd className="mt-1 text-2xl font-semibold tabular-nums">{value}</dd>
          </div>
        ))}
      </dl>

      <div className="grid gap-4 xl:grid-cols-[minmax(0,3fr)_minmax(0,2fr)]">
        <div className="flex min-w-0 flex-col gap-4">
          <Section title={t("focusArcTitle")}>
            <p className="text-sm" data-testid="focus-arc">
              {review.arc.kind === "trajectory" ? trajectoryText(review.arc.segments, label) : t(`focusArc.${review.arc.kind}`)}
            </p>
            {review.trajectory.length > 0 ? (
              <div className="mt-2 flex flex-wrap gap-2">
                {review.trajectory.slice(-3).map((r) => (
                  <Chip key={r.key} className={COLOUR.trajectory_segment}>
                    {recordTitle(r, label)}
                  </Chip>
                ))}
              </div>
            ) : null}
          </Section>
          <Section title={t("finalSummary")}>
            <p className="whitespace-pre-line break-words text-sm" data-testid="final-summary">
              {review.summary ?? t("noSummary")}
            </p>
          </Section>
          <Section title={t("taskAnchor")}>
            {review.taskAnchors.length ? (
              <ul className="flex flex-col gap-2">
                {review.taskAnchors.map((r) => (
                  <RecordCard key={r.key} record={r} />
                ))}
              </ul>
            ) : (
              <Empty text={t("noTaskAnchor")} />
            )}
          </Section>
          <Section title={t("trajectoryTitle")}>
            {review.trajectory.length ? (
              <ul className="flex flex-col gap-2">
                {review.trajectory.map((r) => (
                  <RecordCard key={r.key} record={r} extra={segmentChips(r)} />
                ))}
              </ul>
            ) : (
              <Empty text={t("noTrajectory")} />
            )}
          </Section>
          <Section title={t("visualSegments")}>
            {review.visualSegments.length ? (
              <ul className="flex flex-col gap-2">
                {review.visualSegments.map((r) => (
                  <RecordCard key={r.key} record={r} />
                ))}
              </ul>
            ) : (
              <Empty text={t("noVisualSegments")} />
            )}
          </Section>
          <Section title={t("structuredRecords")}>
            {review.others.length ? (
              <>
                <div className="mb-3 flex flex-wrap gap-2">
                  {review.otherTypes.map(({ recordType, count }) => (
                    <Chip key={recordType} className={COLOUR[recordType]}>
                      {label(recordType)} · {count}
                    </Chip>
                  ))}
                </div>
                <ul className="flex flex-col gap-2">
                  {review.others.map((r) => (
                    <RecordCard key={r.key} record={r} />
                  ))}
                </ul>
              </>
            ) : (
              <Empty text={t("noStructuredRecords")} />
            )}
          </Section>
          <Section title={t("summarySources")}>
            {review.sources.length ? (
              <ul className="flex flex-col gap-2">
                {review.sources.map((s) => (
                  <li key={s.id} className="rounded-2xl border border-line bg-surface p-3">
                    <div className="flex items-center gap-2">
                      <Chip>{s.role === "assistant" ? t("roleAssistant") : s.role === "user" ? t("roleUser") : t("roleUnresolved")}</Chip>
                      <time className="ml-auto text-xs tabular-nums text-muted">{when(s.linkedAt)}</time>
                    </div>
                    <p className="mt-2 break-words text-sm">
                      {typeof s.text === "string" ? s.text : s.text.missing === "unavailable" ? t("sourceUnavailable") : t("noDisplayableContent")}
                    </p>
                  </li>
                ))}
              </ul>
            ) : (
              <Empty text={t("noSummarySources")} />
            )}
          </Section>
        </div>
        <Section title={t("eventTimeline")}>
          {review.events.length ? (
            <ol className="flex max-h-[70vh] flex-col gap-2 overflow-y-auto pr-1" data-testid="event-timeline">
              {review.events.map((e, i) => (
                <TimelineItem key={e.id ?? i} event={e} time={when(e.created_at)} />
              ))}
            </ol>
          ) : (
            <Empty text={t("noEvents")} />
          )}
        </Section>
      </div>
    </div>
  );
}

function TimelineItem({ event, time }: { event: CompanionEvent; time: string }) {
  const Icon = event.event_type === "transcript" ? Mic : event.event_type === "frame_observation" ? Camera : NotebookPen;
  const body = typeof event.content === "string" && event.content ? event.content : JSON.stringify(event.payload_json ?? {}, null, 2);
  return (
    <li className="rounded-2xl border border-line bg-surface p-3">
      <div className="flex flex-wrap items-center gap-2 text-xs text-muted">
        <Icon aria-hidden className="h-4 w-4 text-brand-deep" />
        <span className="font-medium text-ink">{event.event_type}</span>
        <span>{event.source}</span>
        <time className="ml-auto tabular-nums">{time}</time>
      </div>
      <pre className="mt-2 whitespace-pre-wrap break-words font-sans text-sm">{body}</pre>
    </li>
  );
}
