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
import { ReplyOrder } from "@/lib/requests/reply-order";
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

  const [task, setTask] = useState<Task | null>(null);
  const [aiMessage, setAiMessage] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const [redecomposeLoading, setRedecomposeLoading] = useState(false);
  const [tab, setTab] = useState<(typeof TABS)[number]>("detail");
  const tabs = useTabList({ tabs: TABS, value: tab, onSelect: setTab });
  const autoGuard = useRef<string | null>(null);
  // Loads and writes of this task in the order they were asked: only the newest write's reply is
  // stored, and a load asked before a write that has answered since is dropped, so a late reply never
  // brings back an older value or a step the user has just added.
  const order = useRef(new ReplyOrder());
  const helper = useAiHelper();

  const store = useCallback((next: unknown) => setTask(normalizeTaskCompletion(next as Task)), []);
  const flagSource = useCallback(() => {
    if (from && REFRESH_PAGES.includes(from)) requestPageRefresh(from as RefreshPage);
  }, [from]);

  const load = useCallback(async () => {
    if (!taskId) {
      setLoading(false);
      return;
    }
    setLoading(true);
    setError(null);
    setAiMessage(null);
    for (;;) {
      const ticket = order.current.startLoad();
      try {
        const fresh = await taskApi.get(taskId);
        // A write answered meanwhile: this copy may lack it, so it is asked again.
        if (order.current.loadOutdatedByWrite(ticket)) continue;
        if (!order.current.loadIsCurrent(ticket)) return;
        store(fresh);
      } catch (failure) {
        if (order.current.loadIsCurrent(ticket)) {
          console.error("Failed to load task:", failure);
          setError(LOAD_FAILED);
        } else if (!order.current.loadOutdatedByWrite(ticket)) return;
      }
      setLoading(false);
      return;
    }
  }, [taskId, store]);

  // A write whose reply is the whole task: stored only while it is the newest write.
  // `taskOf` takes the task out of a reply that carries more than the task.
  const writeTask = useCallback(
    async <T,>(send: () => Promise<T>, taskOf: (reply: T) => unknown = (reply) => reply) => {
      const ticket = order.current.startWrite();
      const reply = await send();
      if (order.current.writeIsNewest(ticket)) store(taskOf(reply));
      order.current.writeLanded();
      return reply;
    },
    [store],
  );
  // A write that answers with a part of the task (a step): the loads asked before it are outdated.
  const writePart = async <T,>(send: () => Promise<T>) => {
    order.current.startWrite();
    const reply = await send();
    order.current.writeLanded();
    return reply;
  };

  useEffect(() => {
    autoGuard.current = null;
    void Promise.resolve().then(load);
  }, [load]);

  const decompose = useCallback(
    async (current: Task, density: number, auto: boolean) => {
      setWorking(true);
      setRedecomposeLoading(true);
      try {
        const body: Record<string, unknown> = { task_id: current.id, title: current.title, density };
        if (current.description !== null && current.description !== undefined) body.context = current.description;
        const reply = await writeTask(
          async () => (await taskApi.decompose(body)) as TaskDecomposeResult,
          (result) => (auto ? { ...result.task, density: 1 } : result.task),
        );
        setAiMessage(reply.ai_message);
        flagSource();
        if (auto) void taskApi.update(current.id, { density: 1 }).catch(() => undefined);
      } catch (failure) {
        console.error("Failed to break down task:", failure);
      } finally {
        setWorking(false);
        setRedecomposeLoading(false);
      }
    },
    [writeTask, flagSource],
  );

  // The one-time automatic breakdown of a task that arrives without steps.
  useEffect(() => {
    if (!autoDecompose || !task || loading || redecomposeLoading || working) return;
    if (task.steps.length > 0 || autoGuard.current === task.id) return;
    autoGuard.current = task.id;
    void Promise.resolve().then(() => decompose(task, 2, true));
  }, [autoDecompose, task, loading, redecomposeLoading, working, decompose]);

  const reloadAfterFailure = (label: string, failure: unknown) => {
    console.error(label, failure);
    void load();
  };

  const onDensityChange = async (density: number) => {
    if (!task || density === task.density) return;
    setWorking(true);
    setTask({ ...task, density: density as Task["density"] });
    try {
      await writeTask(() => taskApi.update(task.id, { density }));
      flagSource();
    } catch (failure) {
      reloadAfterFailure("Failed to update density:", failure);
    } finally {
      setWorking(false);
    }
  };

  const onFieldChange = async (patch: TaskFieldPatch) => {
    if (!task) return;
    setTask((current) => (current ? { ...current, ...patch } : current));
    try {
      await writeTask(() => taskApi.update(task.id, patch));
      flagSource();
    } catch (failure) {
      reloadAfterFailure("Failed to update task:", failure);
    }
  };

  const refetch = async (id: string) => {
    for (;;) {
      const ticket = order.current.startLoad();
      const fresh = await taskApi.get(id);
      if (order.current.loadOutdatedByWrite(ticket)) continue;
      if (order.current.loadIsCurrent(ticket)) store(fresh);
      return;
    }
  };

  // A record made in the records tab: the source page is told at once, then the task is reloaded.
  const recorded = async (id: string) => {
    flagSource();
    await refetch(id);
  };

  const onToggleStep = async (stepId: string, done: boolean) => {
    if (!task) return;
    try {
      await writePart(() => taskApi.updateStep(task.id, stepId, { is_completed: done }));
      await refetch(task.id);
      flagSource();
    } catch (failure) {
      console.error("Failed to update step:", failure);
    }
  };

  const onEditStep = async (stepId: string, patch: { title?: string; description?: string | null }) => {
    if (!task || !Object.keys(patch).length) return;
    setTask((current) => current && { ...current, steps: current.steps.map((s) => (s.id === stepId ? { ...s, ...patch } : s)) });
    try {
      await writePart(() => taskApi.updateStep(task.id, stepId, patch));
      await refetch(task.id);
      flagSource();
    } catch (failure) {
      reloadAfterFailure("Failed to update step:", failure);
    }
  };

  const onAddStep = async (title: string) => {
    if (!task) return;
    setWorking(true);
    try {
      const step = (await writePart(() => taskApi.addStep(task.id, { title, min_density: 0 }))) as TaskStep;
      setTask((current) => current && { ...current, steps: [...current.steps, step] });
      flagSource();
    } catch (failure) {
      console.error("Failed to add step:", failure);
    } finally {
      setWorking(false);
    }
  };

  const onDeleteStep = async (stepId: string) => {
    if (!task) return;
    setWorking(true);
    try {
      await writePart(() => taskApi.deleteStep(task.id, stepId));
      setTask((current) => current && { ...current, steps: current.steps.filter((s) => s.id !== stepId) });
      flagSource();
    } catch (failure) {
      console.error("Failed to delete step:", failure);
    } finally {
      setWorking(false);
    }
  };

  const onReorder = async (ids: string[]) => {
    if (!task || working) return;
    const moves = planStepReorder(task.steps, ids);
    if (!moves || !moves.length) return;
    const before = task;
    setWorking(true);
    setTask({ ...task, steps: applyStepMoves(task.steps, moves) });
    try {
      await writePart(() => Promise.all(moves.map((move) => taskApi.updateStep(task.id, move.id, { order: move.order }))));
      await refetch(task.id);
      flagSource();
    } catch (failure) {
      console.error("Failed to reorder steps:", failure);
      setTask(before);
      void load();
    } finally {
      setWorking(false);
    }
  };

  const onFooter = async (kind: "schedule" | "start") => {
    if (!task) return;
    setWorking(true);
    setError(null);
    try {
      await writeTask(() => taskApi.update(task.id, { status: kind === "start" ? "in_progress" : "active" }));
      flagSource();
      if (kind === "start") router.push("/today");
      else router.back();
    } catch (failure) {
      console.error("Failed to confirm task:", failure);
      setError(CONFIRM_FAILED);
    } finally {
      setWorking(false);
    }
  };

  const withTabs = Boolean(task && (task.journey_id || task.task_type === "checkin"));
  const fromToday = from === "today";

  let body;
  if (loading) body = <Skeleton />;
  else if (error)
    body = (
      <div role="alert" className="grid justify-items-center gap-4 py-16 text-center">
        <p className="text-base text-ink">{error}</p>
        <button type="button" onClick={(event) => onRetry(event, () => load())} className="rounded-xl bg-brand px-5 py-2 font-semibold text-on-brand">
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
        breakdownRunning={redecomposeLoading}
        onDensityChange={(d) => void onDensityChange(d)}
        onBreakdown={() => void decompose(task, task.density, false)}
        onFieldChange={(patch) => void onFieldChange(patch)}
        onToggleStep={(id, done) => void onToggleStep(id, done)}
        onAddStep={(title) => void onAddStep(title)}
        onDeleteStep={(id) => void onDeleteStep(id)}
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
                  <JourneyTaskRecordPanel task={task} onRecorded={() => recorded(task.id)} />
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
              disabled={working}
              onClick={() => void onFooter("schedule")}
              className="h-11 flex-1 rounded-xl border border-line bg-surface-strong px-4 text-sm font-semibold text-ink hover:border-brand/50 disabled:opacity-60"
            >
              {fromToday ? "更新日程" : t("actions.schedule")}
            </button>
            <button
              type="button"
              disabled={working}
              onClick={() => void onFooter("start")}
              className="h-11 flex-1 rounded-xl bg-brand px-4 text-sm font-semibold text-on-brand hover:bg-brand-strong disabled:opacity-60"
            >
              {fromToday ? "继续下一步" : t("actions.start")}
            </button>
          </div>
        </div>
        <AiHelperModal {...helper.modalProps} />
      </>
    );
  } else body = <p className="py-16 text-center text-muted">{NOT_FOUND}</p>;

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
          {redecomposeLoading ? <LoadingBanner /> : null}
        </header>
        <main ref={main} className="mx-auto max-w-3xl px-4 pb-32 md:px-0">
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
