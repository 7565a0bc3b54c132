"use client";

import { ArrowLeft, Check, Loader2, Pause, Pencil, Play, Plus } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useRouter } from "next/navigation";
import { useCallback, useEffect, useRef, useState } from "react";
import { themeStyles } from "@/components/journeys/theme-styles";
import { cn } from "@/components/ui/cn";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";
import { ApiError } from "@/lib/api/client";
import { journeysApi } from "@/lib/api/endpoints";
import type { Journey, JourneyStage, JourneyStageTask } from "@/lib/journeys/records";
import { currentStage, detailBars, journeyTheme, selectStage, toLocalInput } from "@/lib/journeys/rules";
import { formatLocalizedDateTime } from "@/lib/locale/format";
import { buildTaskPageHref } from "@/lib/tasks/links";

type StageForm = { title: string; description: string; outcome: string; target: string };
type TaskForm = { title: string; note: string; type: "action" | "checkin"; minutes: string; target: string; mustDo: boolean };

const emptyStage: StageForm = { title: "", description: "", outcome: "", target: "" };
const freshTask = (type: "action" | "checkin"): TaskForm => ({ title: "", note: "", type, minutes: "", target: "", mustDo: false });
const inputClass = "rounded-xl border border-line bg-field px-3 py-2 text-sm font-normal text-ink outline-none focus:border-brand";

export function JourneyDetailView({ journeyId }: { journeyId: string }) {
  const t = useTranslations("JourneyDetail");
  const locale = useLocale();
  const router = useRouter();
  const [journey, setJourney] = useState<Journey | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [stageDialog, setStageDialog] = useState<null | "create" | "edit">(null);
  const [stageForm, setStageForm] = useState<StageForm>(emptyStage);
  const [taskDialog, setTaskDialog] = useState<string | null>(null);
  const [taskForm, setTaskForm] = useState<TaskForm>(freshTask("action"));
  const selected = useRef<string | null>(null);

  const load = useCallback(async () => {
    try {
      const fresh = (await journeysApi.get(journeyId)) as unknown as Journey;
      const keep = selectStage(fresh, selected.current);
      selected.current = keep;
      setJourney(fresh);
      setSelectedId(keep);
    } catch (failure) {
      console.error("Failed to load journey detail:", failure);
      setError(t("loadError"));
    } finally {
      setLoading(false);
    }
  }, [journeyId, t]);

  useEffect(() => {
    void Promise.resolve().then(load);
  }, [load]);

  const choose = (id: string) => {
    selected.current = id;
    setSelectedId(id);
  };

  const change = async (run: () => Promise<unknown>, log: string, fallback: string, useApiMessage = false) => {
    setWorking(true);
    setError(null);
    try {
      await run();
      await load();
      return true;
    } catch (failure) {
      console.error(log, failure);
      setError(useApiMessage && failure instanceof ApiError ? failure.message : fallback);
      return false;
    } finally {
      setWorking(false);
    }
  };

  if (loading) {
    return (
      <div className="grid gap-4 lg:grid-cols-[minmax(0,1fr)_minmax(0,1.4fr)]" aria-busy="true">
        <div className="h-72 animate-pulse rounded-3xl bg-black/5" />
        <div className="h-96 animate-pulse rounded-3xl bg-black/5" />
      </div>
    );
  }
  if (!journey) {
    return (
      <div className="grid gap-4">
        <BackLink label={t("back")} />
        <p role="alert" className="rounded-3xl border border-line bg-surface p-8 text-center text-muted">
          {error ?? t("notFound")}
        </p>
      </div>
    );
  }

  const stage = currentStage(journey, selectedId);
  const theme = journeyTheme(journey);
  const style = themeStyles[theme];
  const bars = detailBars(journey.progress_percent);
  const actions = stage?.tasks.filter((task) => task.task_type === "action") ?? [];
  const checkins = stage?.tasks.filter((task) => task.task_type === "checkin") ?? [];
  const completed = stage?.tasks.filter((task) => task.status === "completed").length ?? 0;
  const monthDay = (value: string | null) => (value ? (formatLocalizedDateTime(value, locale, { month: "numeric", day: "numeric" }) ?? "-") : null);
  const paused = journey.status === "paused";

  const setJourneyStatus = () =>
    void change(() => journeysApi.updateStatus(journey.id, paused ? "active" : "paused"), "Failed to update journey status:", t("statusError"));
  const setStageStatus = (status: string) =>
    stage && void change(() => journeysApi.updateStage(stage.id, { status }), "Failed to update stage status:", t("stageStatusError"));

  const openStage = (mode: "create" | "edit") => {
    if (mode === "edit" && stage) {
      choose(stage.id);
      setStageForm({
        title: stage.title,
        description: stage.description ?? "",
        outcome: stage.target_outcome ?? "",
        target: toLocalInput(stage.target_end_at),
      });
    } else {
      setStageForm(emptyStage);
    }
    setStageDialog(mode);
  };

  const saveStage = async () => {
    const title = stageForm.title.trim();
    if (!title) return;
    const values = { description: stageForm.description.trim(), target_outcome: stageForm.outcome.trim(), target_end_at: stageForm.target.trim() };
    const ok = await change(
      () => {
        if (stageDialog === "edit" && stage) {
          const body = { title, ...Object.fromEntries(Object.entries(values).map(([k, v]) => [k, v || null])) };
          return journeysApi.updateStage(stage.id, body);
        }
        const body: Record<string, unknown> = { title };
        for (const [k, v] of Object.entries(values)) if (v) body[k] = v;
        return journeysApi.createStage(journey.id, body);
      },
      "Failed to create stage:",
      t("stageError"),
      true,
    );
    if (ok) {
      setStageDialog(null);
      setStageForm(emptyStage);
    }
  };

  const openTask = (type: "action" | "checkin") => {
    if (!stage) return;
    setTaskForm(freshTask(type));
    setTaskDialog(stage.id);
  };

  const saveTask = async () => {
    const title = taskForm.title.trim();
    if (!title || !taskDialog) return;
    const body: Record<string, unknown> = { title, task_type: taskForm.type, must_do_today: taskForm.mustDo };
    if (taskForm.note.trim()) body.description = taskForm.note.trim();
    if (taskForm.minutes.trim() !== "" && Number.isFinite(Number(taskForm.minutes))) body.estimated_minutes = Number(taskForm.minutes);
    if (taskForm.target) body.scheduled_at = taskForm.target;
    let created: { id: string } | null = null;
    const stageId = taskDialog;
    const ok = await change(
      async () => {
        created = (await journeysApi.createStageTask(stageId, body)) as { id: string };
      },
      "Failed to create stage task:",
      t("taskError"),
      true,
    );
    if (ok && created) {
      setTaskDialog(null);
      setTaskForm(freshTask("action"));
      router.push(buildTaskPageHref((created as { id: string }).id, { sourcePage: "inbox" }));
    }
  };

  return (
    <div className="grid grid-cols-[minmax(0,1fr)] gap-5" data-testid="journey-detail">
      <div className="flex flex-wrap items-center justify-between gap-3">
        <BackLink label={t("back")} />
        <div className="flex items-center gap-2">
          <span className="rounded-full border border-line bg-surface px-3 py-1 text-xs font-semibold text-ink" data-testid="journey-status">
            {t(`status.${journey.status}`)}
          </span>
          <button
            type="button"
            disabled={working}
            onClick={setJourneyStatus}
            className="inline-flex items-center gap-1.5 rounded-xl border border-line bg-surface px-3 py-1.5 text-sm font-medium text-ink hover:bg-black/5 disabled:opacity-60"
          >
            {paused ? <Play className="h-4 w-4" aria-hidden /> : <Pause className="h-4 w-4" aria-hidden />}
            {paused ? t("actions.resume") : t("actions.pause")}
          </button>
        </div>
      </div>

      <div className="grid gap-5 lg:grid-cols-[minmax(0,1fr)_minmax(0,1.5fr)]">
        <section className="grid content-start gap-4">
          <div className={cn("grid gap-3 rounded-3xl border p-5", style.card)}>
            <span className={cn("w-fit rounded-full px-2.5 py-0.5 text-xs font-semibold", style.chip)}>{t(`themes.${theme}`)}</span>
            <h1 className="text-2xl font-bold break-words text-ink">{journey.title}</h1>
            <p className="text-sm text-muted">{journey.target_outcome || journey.description || t("noOutcome")}</p>
            <div>
              <div className="flex items-center justify-between text-xs text-muted">
                <span>{t("progress")}</span>
                <span className="font-semibold text-ink" data-testid="journey-progress">
                  {journey.progress_percent}%
                </span>
              </div>
              <div className="relative mt-1 h-3 overflow-hidden rounded-full bg-black/10">
                <div className={cn("absolute inset-y-0 left-0 rounded-full opacity-40", style.bar)} style={{ width: `${bars.outer}%` }} />
                <div className={cn("absolute inset-y-0 left-0 rounded-full", style.bar)} style={{ width: `${bars.inner}%` }} />
              </div>
            </div>
          </div>
          <div className="rounded-3xl border border-line bg-surface p-4">
            <div className="mb-3 flex items-center justify-between">
              <h2 className="font-semibold text-ink">{t("stages.title")}</h2>
              <button
                type="button"
                onClick={() => openStage("create")}
                className="inline-flex items-center gap-1 rounded-lg px-2 py-1 text-sm font-medium text-brand-deep hover:bg-brand/10"
              >
                <Plus className="h-4 w-4" aria-hidden />
                {t("stages.add")}
              </button>
            </div>
            <ul className="grid gap-2">
              {journey.stages.map((s) => (
                <StageRow key={s.id} stage={s} current={s.id === stage?.id} onSelect={() => choose(s.id)} />
              ))}
            </ul>
          </div>
        </section>

        <section className="grid content-start gap-4 rounded-3xl border border-line bg-surface p-5">
          {!stage ? (
            <p className="text-sm text-muted">{t("stage.empty")}</p>
          ) : (
            <>
              <div className="flex flex-wrap items-start justify-between gap-3">
                <div className="min-w-0">
                  <h2 className="text-xl font-bold break-words text-ink" data-testid="current-stage-title">
                    {stage.title}
                  </h2>
                  <p className="mt-1 text-sm text-muted">
                    {stage.target_end_at ? t("stage.target", { date: monthDay(stage.target_end_at) ?? "-" }) : t("stage.noTarget")}
                    <span className="mx-2">|</span>
                    {t("stage.completion", { completed, total: stage.tasks.length })}
                  </p>
                </div>
                <button
                  type="button"
                  onClick={() => openStage("edit")}
                  className="inline-flex items-center gap-1 rounded-lg border border-line px-2.5 py-1.5 text-sm text-ink hover:bg-black/5"
                >
                  <Pencil className="h-4 w-4" aria-hidden />
                  {t("stage.edit")}
                </button>
              </div>
              <p className="rounded-2xl bg-surface-strong p-3 text-sm text-ink">{stage.target_outcome || stage.description || t("stage.empty")}</p>
              <div className="flex flex-wrap gap-2">
                {(["active", "paused", "completed"] as const).map((status) => (
                  <button
                    key={status}
                    type="button"
                    disabled={working}
                    onClick={() => setStageStatus(status)}
                    className={cn(
                      "rounded-xl border px-3 py-1.5 text-sm font-medium disabled:opacity-60",
                      stage.status === status ? "border-brand bg-brand/10 text-ink" : "border-line text-muted hover:text-ink",
                    )}
                  >
                    {t(`stage.set.${status}`)}
                  </button>
                ))}
              </div>
              <div className="grid gap-4 md:grid-cols-2">
                <TaskList
                  title={t("tasks.actions")}
                  addLabel={t("tasks.addAction")}
                  onAdd={() => openTask("action")}
                  empty={t("tasks.empty")}
                  items={actions}
                  kind="action"
                  monthDay={monthDay}
                />
                <TaskList
                  title={t("tasks.checkins")}
                  addLabel={t("tasks.addCheckin")}
                  onAdd={() => openTask("checkin")}
                  empty={t("tasks.empty")}
                  items={checkins}
                  kind="checkin"
                  monthDay={monthDay}
                />
              </div>
            </>
          )}
          {error ? (
            <p role="alert" className="text-sm text-danger">
              {error}
            </p>
          ) : null}
        </section>
      </div>

      <JourneyResponsiveModal
        open={stageDialog !== null}
        onClose={() => setStageDialog(null)}
        dialogLabel={stageDialog === "edit" ? t("stageModal.editTitle") : t("stageModal.createTitle")}
        closeAriaLabel={t("stageModal.cancel")}
      >
        <form
          className="grid gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            void saveStage();
          }}
        >
          <h2 className="pr-8 text-lg font-bold text-ink">{stageDialog === "edit" ? t("stageModal.editTitle") : t("stageModal.createTitle")}</h2>
          <Field label={t("stageModal.name")}>
            <input
              value={stageForm.title}
              maxLength={200}
              onChange={(e) => setStageForm({ ...stageForm, title: e.target.value })}
              placeholder={t("stageModal.namePlaceholder")}
              className={inputClass}
            />
          </Field>
          <Field label={t("stageModal.outcome")}>
            <textarea
              rows={2}
              value={stageForm.outcome}
              onChange={(e) => setStageForm({ ...stageForm, outcome: e.target.value })}
              placeholder={t("stageModal.outcomePlaceholder")}
              className={inputClass}
            />
          </Field>
          <Field label={t("stageModal.notes")}>
            <textarea
              rows={2}
              value={stageForm.description}
              onChange={(e) => setStageForm({ ...stageForm, description: e.target.value })}
              placeholder={t("stageModal.notesPlaceholder")}
              className={inputClass}
            />
          </Field>
          <Field label={t("stageModal.target")}>
            <input
              type="datetime-local"
              value={stageForm.target}
              onChange={(e) => setStageForm({ ...stageForm, target: e.target.value })}
              className={inputClass}
            />
          </Field>
          {error ? <p className="text-sm text-danger">{error}</p> : null}
          <DialogButtons
            cancel={t("stageModal.cancel")}
            onCancel={() => setStageDialog(null)}
            submit={working ? t("stageModal.creating") : stageDialog === "edit" ? t("stageModal.save") : t("stageModal.create")}
            disabled={working || !stageForm.title.trim()}
            working={working}
          />
        </form>
      </JourneyResponsiveModal>

      <JourneyResponsiveModal
        open={taskDialog !== null}
        onClose={() => setTaskDialog(null)}
        dialogLabel={taskForm.type === "checkin" ? t("taskModal.checkinTitle") : t("taskModal.actionTitle")}
        closeAriaLabel={t("taskModal.cancel")}
      >
        <form
          className="grid gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            void saveTask();
          }}
        >
          <h2 className="pr-8 text-lg font-bold text-ink">{taskForm.type === "checkin" ? t("taskModal.checkinTitle") : t("taskModal.actionTitle")}</h2>
          <Field label={t("taskModal.name")}>
            <input value={taskForm.title} maxLength={200} onChange={(e) => setTaskForm({ ...taskForm, title: e.target.value })} className={inputClass} />
          </Field>
          <Field label={t("taskModal.note")}>
            <textarea rows={2} value={taskForm.note} onChange={(e) => setTaskForm({ ...taskForm, note: e.target.value })} className={inputClass} />
          </Field>
          <Field label={t("taskModal.type")}>
            <select value={taskForm.type} onChange={(e) => setTaskForm({ ...taskForm, type: e.target.value as TaskForm["type"] })} className={inputClass}>
              <option value="action">{t("taskModal.typeAction")}</option>
              <option value="checkin">{t("taskModal.typeCheckin")}</option>
            </select>
          </Field>
          <div className="grid gap-3 sm:grid-cols-2">
            <Field label={t("taskModal.minutes")}>
              <input
                type="number"
                min={1}
                max={1440}
                step={1}
                value={taskForm.minutes}
                onChange={(e) => setTaskForm({ ...taskForm, minutes: e.target.value })}
                placeholder={t("taskModal.minutesPlaceholder")}
                className={inputClass}
              />
            </Field>
            <Field label={t("taskModal.target")}>
              <input
                type="datetime-local"
                value={taskForm.target}
                onChange={(e) => setTaskForm({ ...taskForm, target: e.target.value })}
                className={inputClass}
              />
            </Field>
          </div>
          <label className="flex items-center gap-2 text-sm text-ink">
            <input type="checkbox" checked={taskForm.mustDo} onChange={(e) => setTaskForm({ ...taskForm, mustDo: e.target.checked })} />
            {t("taskModal.mustDo")}
          </label>
          {error ? <p className="text-sm text-danger">{error}</p> : null}
          <DialogButtons
            cancel={t("taskModal.cancel")}
            onCancel={() => setTaskDialog(null)}
            submit={working ? t("taskModal.creating") : taskForm.type === "checkin" ? t("taskModal.createCheckin") : t("taskModal.createAction")}
            disabled={working || !taskForm.title.trim()}
            working={working}
          />
        </form>
      </JourneyResponsiveModal>
    </div>
  );
}

function BackLink({ label }: { label: string }) {
  return (
    <a href="/inbox?tab=journeys" className="inline-flex items-center gap-2 rounded-xl px-2 py-1.5 text-sm font-medium text-ink hover:bg-black/5">
      <ArrowLeft className="h-4 w-4" aria-hidden />
      {label}
    </a>
  );
}

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <label className="grid gap-1 text-sm font-medium text-ink">
      {label}
      {children}
    </label>
  );
}

function DialogButtons({
  cancel,
  onCancel,
  submit,
  disabled,
  working,
}: {
  cancel: string;
  onCancel: () => void;
  submit: string;
  disabled: boolean;
  working: boolean;
}) {
  return (
    <div className="flex justify-end gap-2 pt-1">
      <button type="button" onClick={onCancel} className="rounded-xl border border-line px-4 py-2 text-sm text-ink hover:bg-black/5">
        {cancel}
      </button>
      <button
        type="submit"
        disabled={disabled}
        className="inline-flex items-center gap-2 rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong disabled:opacity-60"
      >
        {working ? <Loader2 className="h-4 w-4 animate-spin" aria-hidden /> : null}
        {submit}
      </button>
    </div>
  );
}

function StageRow({ stage, current, onSelect }: { stage: JourneyStage; current: boolean; onSelect: () => void }) {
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

function TaskList({ title, addLabel, onAdd, empty, items, kind, monthDay }: ListProps) {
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
