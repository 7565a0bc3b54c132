"use client";

// The pieces of the journey page: the way back, a stage in the list, a stage's task list, and the
// dialogs' fields and buttons.
import { ArrowLeft, Check, Loader2, Pause, Plus } from "lucide-react";
import { useTranslations } from "next-intl";
import type { ReactNode } from "react";
import { cn } from "@/components/ui/cn";
import type { JourneyStage, JourneyStageTask } from "@/lib/journeys/records";
import { buildTaskPageHref } from "@/lib/tasks/links";
import type { SubmitProps } from "@/lib/requests/press";

export function BackLink({ label }: { label: string }) {
  return (
    <a href="/inbox?tab=journeys" className="inline-flex items-center gap-2 rounded-xl px-2 py-1.5 text-sm font-medium text-ink hover:bg-black/5">
      <ArrowLeft className="h-4 w-4" aria-hidden />
      {label}
    </a>
  );
}

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="grid gap-1 text-sm font-medium text-ink">
      {label}
      {children}
    </label>
  );
}

export function DialogButtons({
  cancel,
  onCancel,
  submit,
  disabled,
  working,
  press,
}: {
  cancel: string;
  onCancel: () => void;
  submit: string;
  disabled: boolean;
  working: boolean;
  press: SubmitProps;
}) {
  return (
    <div className="flex justify-end gap-2 pt-1">
      <button type="button" onClick={onCancel} className="rounded-xl border border-line px-4 py-2 text-sm text-ink hover:bg-black/5">
        {cancel}
      </button>
      <button
        disabled={disabled && !working}
        {...press}
        className="inline-flex items-center gap-2 rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong disabled:opacity-60 aria-disabled:opacity-60"
      >
        {working ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : null}
        {submit}
      </button>
    </div>
  );
}

export function StageRow({ stage, current, onSelect }: { stage: JourneyStage; current: boolean; onSelect: () => void }) {
  const t = useTranslations("JourneyDetail");
  const marker =
    stage.status === "completed" ? (
      <Check className="h-4 w-4" aria-hidden />
    ) : stage.status === "active" ? (
      <span className="h-2.5 w-2.5 rounded-full bg-current" aria-hidden />
    ) : stage.status === "paused" ? (
      <Pause className="h-4 w-4" aria-hidden />
    ) : (
      <span className="text-xs font-semibold">{stage.order_index + 1}</span>
    );
  return (
    <li>
      <button
        type="button"
        onClick={onSelect}
        aria-current={current ? "true" : undefined}
        className={cn(
          "flex w-full items-start gap-3 rounded-2xl border p-3 text-left",
          current ? "border-brand bg-brand/10" : "border-transparent hover:bg-black/5",
        )}
      >
        <span className="mt-0.5 flex h-7 w-7 shrink-0 items-center justify-center rounded-full border border-line bg-surface-strong text-brand-deep">
          {marker}
        </span>
        <span className="min-w-0">
          <span className="block text-xs text-muted">{t("stages.order", { order: stage.order_index + 1 })}</span>
          <span className={cn("block font-medium break-words text-ink", stage.status === "completed" && "line-through")}>{stage.title}</span>
          {stage.target_outcome ? <span className="block text-xs text-muted">{stage.target_outcome}</span> : null}
        </span>
      </button>
    </li>
  );
}

type ListProps = {
  title: string;
  addLabel: string;
  onAdd: () => void;
  empty: string;
  items: JourneyStageTask[];
  kind: "action" | "checkin";
  monthDay: (value: string | null) => string | null;
};

export function TaskList({ title, addLabel, onAdd, empty, items, kind, monthDay }: ListProps) {
  const t = useTranslations("JourneyDetail");
  return (
    <div className="grid content-start gap-2">
      <div className="flex items-center justify-between">
        <h3 className="font-semibold text-ink">{title}</h3>
        <button
          type="button"
          onClick={onAdd}
          className="inline-flex items-center gap-1 rounded-lg px-2 py-1 text-sm font-medium text-brand-deep hover:bg-brand/10"
        >
          <Plus className="h-4 w-4" aria-hidden />
          {addLabel}
        </button>
      </div>
      {items.length === 0 ? (
        <p className="rounded-2xl border border-dashed border-line p-3 text-sm text-muted">{empty}</p>
      ) : (
        <ul className="grid gap-2">
          {items.map((task) => (
            <li key={task.id}>
              <a
                href={buildTaskPageHref(task.id, { sourcePage: "inbox" })}
                data-testid="stage-task"
                className="grid gap-1.5 rounded-2xl border border-line bg-surface-strong p-3 hover:border-brand/50"
              >
                {kind === "action" ? (
                  <span className="flex items-start gap-2">
                    <span
                      className={cn(
                        "mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded border",
                        task.status === "completed" ? "border-brand bg-brand text-on-brand" : "border-line",
                      )}
                    >
                      {task.status === "completed" ? <Check className="h-3 w-3" aria-hidden /> : null}
                    </span>
                    <span className="min-w-0 flex-1 font-medium break-words text-ink">{task.title}</span>
                    {task.must_do_today ? <span className="shrink-0 rounded-full bg-brand/15 px-2 text-xs text-brand-deep">{t("tasks.mustDo")}</span> : null}
                  </span>
                ) : (
                  <span className="flex items-start justify-between gap-2">
                    <span className="min-w-0 font-medium break-words text-ink">{task.title}</span>
                    <span className="shrink-0 rounded-full bg-black/5 px-2 text-xs text-muted">{monthDay(task.scheduled_at) ?? t("tasks.checkinChip")}</span>
                  </span>
                )}
                {kind === "action" ? (
                  <span className="text-xs text-muted">{task.description || task.latest_record_summary || t("tasks.actionHint")}</span>
                ) : (
                  <>
                    <span className="rounded-xl bg-black/5 p-2 text-xs text-muted">
                      <span className="block font-medium text-ink">{t("tasks.recentRecords")}</span>
                      {task.latest_record_summary || t("tasks.noRecords")}
                    </span>
                    <span className="text-xs font-semibold text-brand-deep">{t("tasks.open")}</span>
                  </>
                )}
              </a>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
