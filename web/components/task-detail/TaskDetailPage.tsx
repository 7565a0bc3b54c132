"use client";

import { ArrowLeft } from "lucide-react";
import { useTranslations } from "next-intl";
import { usePathname, useRouter } from "next/navigation";
import { useCallback, useEffect, useRef, useState } from "react";
import { AiHelperModal } from "@/components/ai-helper/AiHelperModal";
import { useAiHelper } from "@/components/ai-helper/useAiHelper";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { useQuery } from "@/components/auth/QueryProbe";
import { JourneyTaskRecordPanel } from "@/components/journeys/JourneyTaskRecordPanel";
import { QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { TaskDecomposeView, type TaskFieldPatch } from "@/components/task-detail/TaskDecomposeView";
import { cn } from "@/components/ui/cn";
import { useRetryFocus } from "@/components/ui/focus-handoff";
import { useTabList } from "@/components/ui/tab-list";
import { handleTaskAiAssist } from "@/lib/ai-helper/task-assist";
import { taskApi } from "@/lib/api/endpoints";
import { goneThing } from "@/lib/api/gone";
import { useLoad, useRequests } from "@/lib/requests/hooks";
import { taskKey } from "@/lib/requests/keys";
import { usePress } from "@/lib/requests/press";
import { applyFields, removeById, type Send, upsertById, type WriteOutcome } from "@/lib/requests/requests";
import { normalizeTaskCompletion } from "@/lib/tasks/completion";
import type { Task, TaskDecomposeResult, TaskStep } from "@/lib/tasks/records";
import { requestPageRefresh, type RefreshPage } from "@/lib/tasks/refresh";
import { applyStepMoves, planStepReorder } from "@/lib/tasks/reorder";

const REFRESH_PAGES: readonly string[] = ["today", "tasks", "inbox"];
const TABS = ["detail", "history"] as const;
// Fixed texts of this page, the same in every locale.
const LOAD_FAILED = "加载任务失败";
const CONFIRM_FAILED = "确认失败，请重试";
const RETRY = "重试";
const NOT_FOUND = "任务不存在";
const SCHEDULE_FROM_TODAY = "更新日程";
const START_FROM_TODAY = "继续下一步";

// The id of "/task/<id>": the page is exported once under a placeholder and reads the real id here.
export function taskIdFromPath(pathname: string | null): string | null {
  const match = /^\/task\/([^/]+)\/?$/.exec(pathname ?? "");
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]);
  } catch {
    return null;
  }
}

function LoadingBanner() {
  const t = useTranslations("TaskDecompose.loadingBanner");
  return (
    <div role="status" className="rounded-2xl border border-brand/40 bg-brand/10 px-4 py-2 text-sm">
      <p className="font-semibold text-brand-deep">{t("title")}</p>
      <p className="text-muted">{t("subtitle")}</p>
    </div>
  );
}

function BackButton({ className }: { className?: string }) {
  const t = useTranslations("TaskDecompose");
  const router = useRouter();
  return (
    <button type="button" onClick={() => router.back()} aria-label={t("back")} className={cn("rounded-full p-2 text-ink hover:bg-black/5", className)}>
      <ArrowLeft className="h-5 w-5" aria-hidden />
    </button>
  );
}

function Skeleton() {
  const t = useTranslations("TaskDecomposeScreen");
  const bar = "animate-pulse rounded-xl bg-black/5";
  return (
    <div className="grid gap-4" aria-busy="true">
      <LoadingBanner />
      <div className={cn(bar, "h-6 w-32")} />
      <div className={cn(bar, "h-9 w-3/4")} />
      <p className="text-sm text-muted">{t("description")}</p>
      <div className={cn(bar, "h-28")} />
      {[0, 1, 2].map((i) => (
        <div key={i} className={cn(bar, "h-16")} />
      ))}
    </div>
  );
}

// The fields the user types into; the others are chosen.
const TYPED_FIELDS = ["title"] as const;

// The task itself is gone (not one of its steps): there is nothing to read again.
function taskGone(error: unknown): boolean {
  const gone = goneThing(error);
  return gone !== null && gone !== "step";
}

function TaskDetailContent() {
  const t = useTranslations("TaskDecompose");
  const ts = useTranslations("TaskDecomposeScreen");
  const router = useRouter();
  // After a Retry: the task's title once it is in, or the Retry of a failure again.
  const main = useRef<HTMLElement>(null);
  const { onRetry } = useRetryFocus(() => main.current?.querySelector<HTMLElement>('textarea, [role="alert"] button'));
  const taskId = taskIdFromPath(usePathname());
  const [query, queryProbe] = useQuery();
  const from = query?.get("from") ?? null;
  const autoFocusTitle = query?.get("autoFocusTitle") === "1";
  const autoDecompose = query?.get("autoDecompose") === "1";

  const requests = useRequests();
  const key = taskId ? taskKey(taskId) : null;
  const loaded = useLoad(requests, key, async () => normalizeTaskCompletion((await taskApi.get(taskId as string)) as Task));
  const task = loaded.data ?? null;
  const setTask = loaded.update;
  const [aiMessage, setAiMessage] = useState<string | null>(null);
  // What the last refused write means for the user (the task gone, or a failure); the page stays.
  const [notice, setNotice] = useState<string | null>(null);
  // A refused schedule or start: the page gives way to the error view until the retry.
  const [confirmFailed, setConfirmFailed] = useState(false);
  const [tab, setTab] = useState<(typeof TABS)[number]>("detail");
  const tabs = useTabList({ tabs: TABS, value: tab, onSelect: setTab });
  // The task whose automatic breakdown this visit has sent (state, so strict mode's rehearsal keeps it).
  const [autoBrokenDown, setAutoBrokenDown] = useState<string | null>(null);
  const helper = useAiHelper();

  const flagSource = useCallback(() => {
    if (from && REFRESH_PAGES.includes(from)) requestPageRefresh(from as RefreshPage);
  }, [from]);

  // Every write of this task, its steps included, goes one at a time in the order asked; a reload waits
  // for them. A refused write says why; one refused because the task or its step is gone says which.
  const write = useCallback(
    async <T,>(label: string, send: Send<T>): Promise<WriteOutcome<T>> => {
      const outcome = await requests.write(key ?? "task:", send);
      if (outcome.status === "ok") {
        setNotice(null);
        flagSource();
      } else if (outcome.status === "error") {
        console.error(label, outcome.error);
        const gone = goneThing(outcome.error);
        setNotice(gone === "step" ? t("stepGone") : gone ? t("gone") : t("saveFailed"));
      }
      return outcome;
    },
    [requests, key, flagSource, t],
  );
  // A reply that is the whole task: taken whole while no later write of the task was asked; otherwise
  // only the fields this write changed are taken (the later write's reply brings the rest).
  const applyTask = useCallback(
    (reply: unknown, newest: boolean, fields: ReadonlyArray<keyof Task>) =>
      setTask((current) => {
        const fresh = normalizeTaskCompletion(reply as Task);
        if (newest || !current) return fresh;
        return normalizeTaskCompletion(applyFields(current, fresh, fields));
      }),
    [setTask],
  );
  const reload = loaded.reload;

  const breakdown = usePress(async (current: Task, density: number, auto: boolean) => {
    const body: Record<string, unknown> = { task_id: current.id, title: current.title, density };
    if (current.description !== null && current.description !== undefined) body.context = current.description;
    const outcome = await write("Failed to break down task:", async (signal) => (await taskApi.decompose(body, { signal })) as TaskDecomposeResult);
    if (outcome.status !== "ok") return;
    const result = outcome.value;
    applyTask(auto ? { ...result.task, density: 1 } : result.task, outcome.newest, ["steps", "mva_step_id", "density"]);
    setAiMessage(result.ai_message);
    if (auto) void write("Failed to update density:", (signal) => taskApi.update(current.id, { density: 1 }, { signal }));
  });
  const decompose = breakdown.run;

  // The one-time automatic breakdown of a task that arrives without steps.
  useEffect(() => {
    if (!autoDecompose || !task || loaded.loading || breakdown.pending) return;
    if (task.steps.length > 0 || autoBrokenDown === task.id) return;
    // Sent once the effect has committed: a run that strict mode takes back sends nothing.
    let live = true;
    void Promise.resolve().then(() => {
      if (!live) return;
      setAutoBrokenDown(task.id);
      void decompose(task, 2, true);
    });
    return () => {
      live = false;
    };
  }, [autoDecompose, task, loaded.loading, breakdown.pending, autoBrokenDown, decompose]);

  const onDensityChange = async (density: number) => {
    if (!task || density === task.density) return;
    setTask((current) => current && { ...current, density: density as Task["density"] });
    const outcome = await write("Failed to update density:", (signal) => taskApi.update(task.id, { density }, { signal }));
    if (outcome.status === "ok") applyTask(outcome.value, outcome.newest, ["density"]);
    else void reload();
  };

  const onFieldChange = async (patch: TaskFieldPatch) => {
    if (!task) return;
    setTask((current) => (current ? { ...current, ...patch } : current));
    const outcome = await write("Failed to update task:", (signal) => taskApi.update(task.id, patch, { signal }));
    if (outcome.status === "ok") applyTask(outcome.value, outcome.newest, Object.keys(patch) as Array<keyof Task>);
    // A refused change of what the user typed stays on screen (the notice says it was not saved); a
    // refused choice goes back to what the service holds.
    else if (outcome.status === "error" && !taskGone(outcome.error) && !TYPED_FIELDS.some((field) => field in patch)) void reload();
  };

  // A record made in the records tab: the source page is told at once, then the task is reloaded.
  const recorded = async () => {
    flagSource();
    await reload();
  };

  const patchStep = (stepId: string, patch: Partial<TaskStep>) =>
    setTask((current) => current && { ...current, steps: current.steps.map((s) => (s.id === stepId ? { ...s, ...patch } : s)) });

  // A step's change answers without the task: the task is read again (after every write of it) for
  // what the change means to the rest of it (its completion, its next step).
  const onToggleStep = async (stepId: string, done: boolean) => {
    if (!task) return;
    patchStep(stepId, { is_completed: done });
    const outcome = await write("Failed to update step:", (signal) => taskApi.updateStep(task.id, stepId, { is_completed: done }, { signal }));
    if (outcome.status !== "error" || !taskGone(outcome.error)) void reload();
  };

  const onEditStep = async (stepId: string, patch: { title?: string; description?: string | null }) => {
    if (!task || !Object.keys(patch).length) return;
    patchStep(stepId, patch);
    const outcome = await write("Failed to update step:", (signal) => taskApi.updateStep(task.id, stepId, patch, { signal }));
    // A refused edit keeps the typed wording on screen, with the notice.
    if (outcome.status !== "error") void reload();
  };

  // Answers whether the step was added; the typed title stays on screen until it was.
  const onAddStep = async (title: string): Promise<boolean> => {
    if (!task) return false;
    const outcome = await write("Failed to add step:", async (signal) => (await taskApi.addStep(task.id, { title, min_density: 0 }, { signal })) as TaskStep);
    if (outcome.status !== "ok") return false;
    setTask((current) => current && { ...current, steps: upsertById(current.steps, outcome.value) });
    return true;
  };

  const onDeleteStep = async (stepId: string) => {
    if (!task) return;
    const outcome = await write("Failed to delete step:", (signal) => taskApi.deleteStep(task.id, stepId, { signal }));
    if (outcome.status === "ok") setTask((current) => current && { ...current, steps: removeById(current.steps, stepId) });
  };

  // One write for the whole move: each moved step's new place, sent together.
  const onReorder = async (ids: string[]) => {
    if (!task) return;
    const moves = planStepReorder(task.steps, ids);
    if (!moves || !moves.length) return;
    setTask((current) => current && { ...current, steps: applyStepMoves(current.steps, moves) });
    const outcome = await write("Failed to reorder steps:", (signal) =>
      Promise.all(moves.map((move) => taskApi.updateStep(task.id, move.id, { order: move.order }, { signal }))),
    );
    if (outcome.status !== "error" || !taskGone(outcome.error)) void reload();
  };

  const footer = usePress(async (kind: "schedule" | "start") => {
    if (!task) return;
    const outcome = await write("Failed to confirm task:", (signal) =>
      taskApi.update(task.id, { status: kind === "start" ? "in_progress" : "active" }, { signal }),
    );
    if (outcome.status !== "ok") {
      if (outcome.status === "error" && !taskGone(outcome.error)) setConfirmFailed(true);
      return;
    }
    applyTask(outcome.value, outcome.newest, ["status"]);
    if (kind === "start") router.push("/today");
    else router.back();
  });
  const working = footer.pending || breakdown.pending;

  const withTabs = Boolean(task && (task.journey_id || task.task_type === "checkin"));
  const fromToday = from === "today";

  const failed = confirmFailed ? CONFIRM_FAILED : loaded.failed ? LOAD_FAILED : null;
  const retry = () => {
    setConfirmFailed(false);
    return reload();
  };
  let body;
  if (failed)
    body = (
      <div role="alert" className="grid justify-items-center gap-4 py-16 text-center">
        <p className="text-base text-ink">{failed}</p>
        <button type="button" onClick={(event) => onRetry(event, retry)} className="rounded-xl bg-brand px-5 py-2 font-semibold text-on-brand">
          {RETRY}
        </button>
      </div>
    );
  else if (task) {
    const detail = (
      <TaskDecomposeView
        task={task}
        aiMessage={aiMessage}
        autoFocusTitle={autoFocusTitle}
        breakdownRunning={breakdown.pending}
        onDensityChange={(d) => void onDensityChange(d)}
        breakdown={breakdown.press(task, task.density, false)}
        onFieldChange={onFieldChange}
        onToggleStep={onToggleStep}
        onAddStep={onAddStep}
        onDeleteStep={onDeleteStep}
        onReorder={(ids) => void onReorder(ids)}
        onEditStep={(id, patch) => void onEditStep(id, patch)}
        onQuickAction={(step, quickAction) =>
          handleTaskAiAssist({
            task,
            quickAction,
            step: { id: step.id, title: step.title, description: step.description },
            openAiHelper: helper.openWithTab,
            openAiHelperWithAction: helper.openWithAction,
          })
        }
      />
    );
    body = (
      <>
        {withTabs ? (
          <>
            <div {...tabs.list} className="mb-4 flex gap-1 rounded-2xl border border-line bg-surface p-1">
              {TABS.map((key) => (
                <button
                  key={key}
                  {...tabs.tab(key)}
                  className={cn("flex-1 rounded-xl px-3 py-2 text-sm font-medium", tab === key ? "bg-brand text-on-brand" : "text-muted")}
                >
                  {ts(`tabs.${key}`)}
                </button>
              ))}
            </div>
            <div {...tabs.panel("detail")}>{tab === "detail" ? detail : null}</div>
            <div {...tabs.panel("history")}>
              {tab === "history" ? (
                <div data-testid="task-records">
                  <JourneyTaskRecordPanel task={task} onRecorded={recorded} />
                </div>
              ) : null}
            </div>
          </>
        ) : (
          detail
        )}
        <div className="fixed inset-x-0 bottom-0 z-30 border-t border-line bg-surface-strong/95 p-3 backdrop-blur-xl md:left-auto md:right-8 md:bottom-8 md:rounded-2xl md:border">
          <div className="mx-auto flex max-w-3xl gap-2">
            <button
              type="button"
              {...footer.press("schedule")}
              className="h-11 flex-1 rounded-xl border border-line bg-surface-strong px-4 text-sm font-semibold text-ink hover:border-brand/50 aria-disabled:opacity-60"
            >
              {fromToday ? SCHEDULE_FROM_TODAY : t("actions.schedule")}
            </button>
            <button
              type="button"
              {...footer.press("start")}
              className="h-11 flex-1 rounded-xl bg-brand px-4 text-sm font-semibold text-on-brand hover:bg-brand-strong aria-disabled:opacity-60"
            >
              {fromToday ? START_FROM_TODAY : t("actions.start")}
            </button>
          </div>
        </div>
        <AiHelperModal {...helper.modalProps} />
      </>
    );
  } else if (!taskId) body = <p className="py-16 text-center text-muted">{NOT_FOUND}</p>;
  else body = <Skeleton />;

  return (
    <div className="flex min-h-screen">
      {queryProbe}
      {working ? (
        <div className="fixed inset-x-0 top-0 z-50 h-1 overflow-hidden bg-brand/15" role="progressbar" aria-label={t("working")}>
          <div className="h-full w-1/3 animate-[pulse_1s_ease-in-out_infinite] bg-brand" />
        </div>
      ) : null}
      <aside className="hidden w-20 shrink-0 justify-center pt-6 md:flex">
        <BackButton className="sticky top-6 h-fit" />
      </aside>
      <div className="min-w-0 flex-1">
        <header className="sticky top-0 z-20 grid gap-2 bg-[var(--app-bg,transparent)] px-4 py-3 backdrop-blur-xl md:px-0">
          <BackButton className="w-fit md:hidden" />
          {breakdown.pending ? <LoadingBanner /> : null}
        </header>
        <main ref={main} className="mx-auto max-w-3xl px-4 pb-32 md:px-0">
          {notice && task ? (
            <p role="alert" className="mb-4 rounded-2xl border border-danger/40 bg-danger/10 px-4 py-2 text-sm text-ink">
              {notice}
            </p>
          ) : null}
          {body}
        </main>
      </div>
    </div>
  );
}

export function TaskDetailPage() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <TaskDetailContent />
        <QuickTimerToast />
      </QuickTimerProvider>
    </AuthGuard>
  );
}
