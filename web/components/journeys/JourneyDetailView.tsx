"use client";

// "/journeys/<id>": one journey, its stages and the tasks of the chosen stage. One state
// (journey-detail-state.ts) kept by the journey's loads and changes (useJourneyRecord) and the two
// dialogs (JourneyDialogs).
import { Pause, Pencil, Play, Plus } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useRouter } from "next/navigation";
import { useReducer } from "react";
import { initialJourneyDetail, journeyDetailReducer } from "@/components/journeys/journey-detail-state";
import { BackLink, StageRow, TaskList } from "@/components/journeys/JourneyDetailParts";
import { StageDialog, TaskDialog } from "@/components/journeys/JourneyDialogs";
import { themeStyles } from "@/components/journeys/theme-styles";
import { useJourneyRecord } from "@/components/journeys/useJourneyRecord";
import { cn } from "@/components/ui/cn";
import { journeysApi } from "@/lib/api/endpoints";
import { currentStage, detailBars, journeyTheme } from "@/lib/journeys/rules";
import { formatLocalizedDateTime } from "@/lib/locale/format";
import { buildTaskPageHref } from "@/lib/tasks/links";

export function JourneyDetailView({ journeyId }: { journeyId: string }) {
  const t = useTranslations("JourneyDetail");
  const locale = useLocale();
  const router = useRouter();
  const [state, dispatch] = useReducer(journeyDetailReducer, initialJourneyDetail);
  const { journey, loading, error, selectedId, stageDialog, stageForm, taskDialog, taskForm } = state;
  const { change, act } = useJourneyRecord(journeyId, dispatch, t("loadError"));
  const choose = (id: string) => dispatch({ type: "select", stageId: id });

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
    change((signal) => journeysApi.updateStatus(journey.id, paused ? "active" : "paused", { signal }), "Failed to update journey status:", t("statusError"));
  const setStageStatus = async (status: string) =>
    stage && change((signal) => journeysApi.updateStage(stage.id, { status }, { signal }), "Failed to update stage status:", t("stageStatusError"));

  const openStage = (mode: "create" | "edit") => dispatch({ type: "stageOpened", stage: mode === "edit" ? stage : null });

  const saveStage = async () => {
    const title = stageForm.title.trim();
    if (!title) return;
    const values = { description: stageForm.description.trim(), target_outcome: stageForm.outcome.trim(), target_end_at: stageForm.target.trim() };
    const ok = await change(
      (signal) => {
        if (stageDialog?.mode === "edit") {
          const body = { title, ...Object.fromEntries(Object.entries(values).map(([k, v]) => [k, v || null])) };
          return journeysApi.updateStage(stageDialog.stageId, body, { signal });
        }
        const body: Record<string, unknown> = { title };
        for (const [k, v] of Object.entries(values)) if (v) body[k] = v;
        return journeysApi.createStage(journey.id, body, { signal });
      },
      "Failed to create stage:",
      t("stageError"),
      true,
    );
    if (ok) dispatch({ type: "stageSaved" });
  };

  const openTask = (type: "action" | "checkin") => {
    if (!stage) return;
    dispatch({ type: "taskOpened", stageId: stage.id, taskType: type });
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
      async (signal) => {
        created = (await journeysApi.createStageTask(stageId, body, { signal })) as { id: string };
      },
      "Failed to create stage task:",
      t("taskError"),
      true,
    );
    if (ok && created) {
      dispatch({ type: "taskSaved" });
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
            {...act.press(setJourneyStatus)}
            className="inline-flex items-center gap-1.5 rounded-xl border border-line bg-surface px-3 py-1.5 text-sm font-medium text-ink hover:bg-black/5 aria-disabled:opacity-60"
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
                    {...act.press(() => setStageStatus(status))}
                    className={cn(
                      "rounded-xl border px-3 py-1.5 text-sm font-medium aria-disabled:opacity-60",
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

      <StageDialog state={state} dispatch={dispatch} form={act.form(saveStage)} submit={act.submit()} />
      <TaskDialog state={state} dispatch={dispatch} form={act.form(saveTask)} submit={act.submit()} />
    </div>
  );
}
