"use client";

import { Loader2, NotebookPen } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useCallback, useState } from "react";
import { cn } from "@/components/ui/cn";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";
import { useRadioGroup } from "@/components/ui/radio-group";
import { taskApi } from "@/lib/api/endpoints";
import type { TaskRecord } from "@/lib/journeys/records";
import { formatLocalizedDateTime } from "@/lib/locale/format";
import { useLoadAfterMount, useRequests } from "@/lib/requests/hooks";
import { usePress } from "@/lib/requests/press";
import type { Task } from "@/lib/tasks/records";

type Props = { task: Task; onRecorded?: () => Promise<void> | void };
type Result = TaskRecord["result_status"];
const RESULTS: Result[] = ["completed", "partial", "skipped"];

export function JourneyTaskRecordPanel({ task, onRecorded }: Props) {
  const shown = Boolean(task.journey_id) || task.task_type === "checkin";
  return shown ? <RecordPanel task={task} onRecorded={onRecorded} /> : null;
}

function RecordPanel({ task, onRecorded }: Props) {
  const t = useTranslations("JourneyTaskRecord");
  const locale = useLocale();
  const [records, setRecords] = useState<TaskRecord[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [result, setResult] = useState<Result>("completed");
  const resultGroup = useRadioGroup({ options: RESULTS, value: result, onChoose: setResult });
  const [numeric, setNumeric] = useState("");
  const [note, setNote] = useState("");
  const requests = useRequests();
  const recordsKey = `task-records:${task.id}`;
  const checkin = task.task_type === "checkin";
  const headline = t("headline", { taskType: checkin ? t("taskType.checkin") : t("taskType.action") });

  // The newest load of the list is the one shown; a load waits for a record being saved.
  const load = useCallback(async () => {
    setLoading(true);
    const outcome = await requests.load(recordsKey, () => taskApi.listRecords(task.id, 8) as unknown as Promise<TaskRecord[]>);
    if (outcome.status === "cancelled") return;
    if (outcome.status === "ok") setRecords(Array.isArray(outcome.value) ? outcome.value : []);
    else {
      console.error("Failed to load task records:", outcome.error);
      setError(t("loadError"));
    }
    setLoading(false);
  }, [requests, recordsKey, task.id, t]);

  useLoadAfterMount(requests, recordsKey, load);

  const save = usePress(async () => {
    setError(null);
    const value = numeric.trim() === "" ? null : Number(numeric);
    const outcome = await requests.write(recordsKey, (signal) =>
      taskApi.createRecord(
        task.id,
        {
          result_status: result,
          numeric_value: value !== null && Number.isFinite(value) ? value : null,
          text_value: note.trim() || null,
        },
        { signal },
      ),
    );
    if (outcome.status !== "ok") {
      console.error("Failed to create task record:", outcome.status === "error" ? outcome.error : outcome.status);
      setError(t("saveError"));
      return;
    }
    // The record is saved: what follows reloads what shows it, and its failures are not the save's.
    setNumeric("");
    setNote("");
    setOpen(false);
    await load();
    try {
      await onRecorded?.();
    } catch (failure) {
      console.error("Failed to reload after a task record:", failure);
    }
  });

  const when = (iso: string) => formatLocalizedDateTime(iso, locale, { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" }) ?? iso;

  return (
    <section className="grid gap-4 rounded-3xl border border-line bg-surface p-5" data-testid="task-record-panel">
      <div className="flex flex-wrap gap-2 text-xs">
        <span className="rounded-full bg-brand/15 px-2.5 py-0.5 font-semibold text-brand-deep">{t("chip")}</span>
        {task.journey_title ? <span className="rounded-full bg-black/5 px-2.5 py-0.5 text-muted">{task.journey_title}</span> : null}
        {task.stage_title ? <span className="rounded-full bg-black/5 px-2.5 py-0.5 text-muted">{task.stage_title}</span> : null}
      </div>
      <div className="flex flex-wrap items-center justify-between gap-3">
        <h2 className="min-w-0 flex-1 text-lg font-bold text-ink">{headline}</h2>
        <button
          type="button"
          onClick={() => setOpen(true)}
          className="inline-flex items-center gap-2 rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong"
        >
          <NotebookPen className="h-4 w-4" aria-hidden />
          {t("save")}
        </button>
      </div>
      <div className="grid gap-2">
        <h3 className="text-sm font-semibold text-muted">{t("history")}</h3>
        {loading ? (
          [0, 1, 2].map((i) => <div key={i} className="h-12 animate-pulse rounded-2xl bg-black/5" />)
        ) : records.length === 0 ? (
          <p className="rounded-2xl border border-dashed border-line p-4 text-sm text-muted">{t("empty")}</p>
        ) : (
          <ul className="grid gap-2">
            {records.map((record) => (
              <li key={record.id} className="grid gap-1 rounded-2xl bg-surface-strong p-3 text-sm" data-testid="task-record">
                <div className="flex items-center justify-between gap-2">
                  <span className="font-semibold text-ink">{t(`result.${record.result_status}`)}</span>
                  <span className="text-xs text-muted">{when(record.created_at)}</span>
                </div>
                {record.text_value ? <p className="break-words text-ink">{record.text_value}</p> : null}
                {record.numeric_value !== null ? <p className="text-xs text-muted">{t("numericLine", { value: record.numeric_value })}</p> : null}
              </li>
            ))}
          </ul>
        )}
      </div>

      <JourneyResponsiveModal open={open} onClose={() => setOpen(false)} dialogLabel={headline} closeAriaLabel={t("close")}>
        <form className="grid gap-4" {...save.form()}>
          <h2 className="pr-8 text-lg font-bold text-ink">{headline}</h2>
          <div className="grid grid-cols-3 gap-2" {...resultGroup.group} aria-label={t("resultLabel")}>
            {RESULTS.map((value) => (
              <button
                key={value}
                {...resultGroup.item(value)}
                className={cn(
                  "rounded-xl border px-2 py-2 text-sm",
                  result === value ? "border-brand bg-brand/10 font-semibold text-ink" : "border-line text-muted",
                )}
              >
                {t(`result.${value}`)}
              </button>
            ))}
          </div>
          <label className="grid gap-1 text-sm font-medium text-ink">
            {t("numeric")}
            <input
              type="number"
              step="any"
              value={numeric}
              onChange={(e) => setNumeric(e.target.value)}
              placeholder={t("numericPlaceholder")}
              className="h-10 rounded-xl border border-line bg-field px-3 font-normal outline-none focus:border-brand"
            />
          </label>
          <label className="grid gap-1 text-sm font-medium text-ink">
            {t("note")}
            <textarea
              rows={3}
              maxLength={4000}
              value={note}
              onChange={(e) => setNote(e.target.value)}
              placeholder={checkin ? t("notePlaceholderCheckin") : t("notePlaceholderAction")}
              className="rounded-xl border border-line bg-field px-3 py-2 font-normal outline-none focus:border-brand"
            />
          </label>
          {error ? (
            <p role="alert" className="text-sm text-danger">
              {error}
            </p>
          ) : null}
          <button
            {...save.submit()}
            className="inline-flex items-center justify-center gap-2 rounded-xl bg-brand px-4 py-2.5 text-sm font-semibold text-on-brand hover:bg-brand-strong aria-disabled:opacity-60"
          >
            {save.pending ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : null}
            {save.pending ? t("saving") : t("save")}
          </button>
        </form>
      </JourneyResponsiveModal>
    </section>
  );
}
