"use client";

import * as Dialog from "@radix-ui/react-dialog";
import * as Switch from "@radix-ui/react-switch";
import { X } from "lucide-react";
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useRef, useState } from "react";
import { TimelineSection } from "@/components/timeline/TimelineSection";
import {
  type ArrangeState,
  closedArrange,
  confirmedTasks,
  optimizePreliminary,
  readArrangeReply,
  reschedulePreliminary,
} from "@/components/today/arrange-rules";
import { cn } from "@/components/ui/cn";
import { useReturnFocus } from "@/components/ui/dialog-focus";
import { Spinner } from "@/components/ui/Spinner";
import { tasksApi } from "@/lib/api/endpoints";
import { useRequests } from "@/lib/requests/hooks";
import { type PressProps, usePress } from "@/lib/requests/press";
import type { TimelineTask } from "@/lib/tasks/records";

type OverdueRow = { id: string; title: string; scheduled_at?: string | null; estimated_minutes?: number | null };

type Sources = {
  timeZone: string;
  // The key of today's loads, which the confirmed arrangement changes.
  todayKey: string;
  overdue: () => OverdueRow[];
  today: () => TimelineTask[];
  reloadToday: () => Promise<unknown>;
  reloadOverdue: () => Promise<unknown>;
};

// The preview's load: a newer preview (or closing) calls the one under way off.
const PREVIEW_KEY = "arrange-preview";

// The page's arranging state: previews as keyed loads, the confirm as a write of today, close.
export function useDayArranging(sources: Sources) {
  const t = useTranslations("TodayPage.arrange");
  const tLabel = useTranslations("TodayPage.taskTimeLabel");
  const requests = useRequests();
  const [state, setState] = useState<ArrangeState>(closedArrange);
  const stateRef = useRef(state);
  const sourcesRef = useRef(sources);
  useEffect(() => {
    sourcesRef.current = sources;
  });

  const set = useCallback((next: ArrangeState) => {
    stateRef.current = next;
    setState(next);
  }, []);

  const previewReschedule = useCallback(
    async (includeToday: boolean) => {
      const { overdue, today, timeZone } = sourcesRef.current;
      const overdueRows = overdue();
      if (overdueRows.length === 0) return;
      const taskIds = overdueRows.map((row) => row.id);
      const preliminary = reschedulePreliminary(overdueRows, today(), includeToday, tLabel("overdue"));
      const preliminaryText =
        preliminary.length === 0
          ? t("noTasksToReschedule")
          : includeToday
            ? t("loadedWithToday", { count: preliminary.length })
            : t("loadedOverdue", { count: preliminary.length });
      set({
        open: true,
        mode: "reschedule",
        phase: "previewing",
        taskIds,
        message: preliminaryText,
        suggestions: null,
        tasks: preliminary,
        includeTodayTasks: includeToday,
      });
      const outcome = await requests.load(PREVIEW_KEY, (signal) =>
        tasksApi.reschedule({ task_ids: taskIds, dry_run: true, include_today_tasks: includeToday }, timeZone, { signal }),
      );
      if (outcome.status === "cancelled") return;
      if (outcome.status === "error") {
        console.error("Failed to preview reschedule:", outcome.error);
        set({ ...stateRef.current, tasks: [], message: t("reschedulePreviewFailed"), phase: "idle" });
        return;
      }
      const reply = readArrangeReply(outcome.value);
      set({
        ...stateRef.current,
        tasks: reply.previewTasks.length ? reply.previewTasks : preliminary,
        message: reply.message ?? preliminaryText,
        phase: "ready",
      });
    },
    [set, t, tLabel, requests],
  );

  const previewOptimize = useCallback(async () => {
    const { today, timeZone } = sourcesRef.current;
    const list = optimizePreliminary(today());
    const preliminaryText = list.length === 0 ? t("noTasksToOptimizeMessage") : t("loadedOptimize", { count: list.length });
    set({
      open: true,
      mode: "optimize",
      phase: "previewing",
      taskIds: null,
      message: preliminaryText,
      suggestions: null,
      tasks: list,
      includeTodayTasks: false,
    });
    const outcome = await requests.load(PREVIEW_KEY, (signal) => tasksApi.optimize({ dry_run: true }, timeZone, { signal }));
    if (outcome.status === "cancelled") return;
    if (outcome.status === "error") {
      console.error("Failed to preview optimize:", outcome.error);
      set({ ...stateRef.current, message: t("optimizePreviewFailed"), suggestions: null, tasks: [], phase: "idle" });
      return;
    }
    const reply = readArrangeReply(outcome.value);
    set({
      ...stateRef.current,
      message: reply.message ?? preliminaryText,
      suggestions: reply.suggestions,
      tasks: reply.previewTasks.length ? reply.previewTasks : list,
      phase: "ready",
    });
  }, [set, t, requests]);

  const toggleIncludeToday = useCallback(
    (include: boolean) => {
      if (stateRef.current.taskIds) void previewReschedule(include);
    },
    [previewReschedule],
  );

  // One apply per press: presses while it is under way (a double-click, two Enters) send nothing.
  const confirm = usePress(async () => {
    const current = stateRef.current;
    if (current.phase !== "ready") return;
    const confirmed = confirmedTasks(current.tasks);
    if (confirmed.length === 0) return;
    set({ ...current, phase: "applying" });
    const { timeZone, todayKey, reloadToday, reloadOverdue } = sourcesRef.current;
    const outcome = await requests.write(todayKey, (signal) => {
      if (current.mode !== "reschedule") return tasksApi.optimize({ confirmed_tasks: confirmed }, timeZone, { signal });
      const body: Record<string, unknown> = { include_today_tasks: current.includeTodayTasks, confirmed_tasks: confirmed };
      if (current.taskIds !== null) body.task_ids = current.taskIds;
      return tasksApi.reschedule(body, timeZone, { signal });
    });
    if (outcome.status !== "ok") {
      if (outcome.status === "error") console.error("Failed to apply arrange action:", outcome.error);
      set({ ...stateRef.current, phase: "ready" });
      return;
    }
    await Promise.all(current.mode === "reschedule" ? [reloadToday(), reloadOverdue()] : [reloadToday()]);
    set(closedArrange);
  });

  const close = useCallback(() => {
    if (stateRef.current.phase === "applying") return;
    requests.cancel(PREVIEW_KEY);
    set(closedArrange);
  }, [set, requests]);

  return { state, previewReschedule, previewOptimize, toggleIncludeToday, confirm: confirm.press(), close };
}

export function ScheduleArrangeModal({
  state,
  onClose,
  confirm,
  onToggleIncludeToday,
}: {
  state: ArrangeState;
  onClose: () => void;
  // The apply's press: one apply per press, however quick the presses.
  confirm: PressProps;
  onToggleIncludeToday: (include: boolean) => void;
}) {
  const t = useTranslations("TodayPage.arrange");
  const reschedule = state.mode === "reschedule";
  const previewing = state.phase === "previewing";
  const applying = state.phase === "applying";
  const busy = previewing || applying;

  const busyTitle = previewing ? t(reschedule ? "busyRescheduling" : "busyOptimizing") : t(reschedule ? "savingReschedule" : "savingOptimize");
  const busyText = previewing ? t(reschedule ? "busyReschedulingText" : "busyOptimizingText") : t("savingText");
  const [frame, setFrame] = useState<HTMLDivElement | null>(null);
  const returnFocus = useReturnFocus();
  const sectionTitle = previewing
    ? t(reschedule ? "sectionIncludedReschedule" : "sectionIncludedOptimize")
    : t(reschedule ? "sectionRescheduled" : "sectionOptimized");

  // The frame stays in the page while closed; the dialog itself is shown inside it only while open.
  return (
    <div id="scheduleArrangeModal" ref={setFrame} hidden={!state.open}>
      <Dialog.Root open={state.open && frame !== null} onOpenChange={(next) => (next ? undefined : onClose())}>
        <Dialog.Portal container={frame}>
          <Dialog.Overlay className="fixed inset-0 z-50 flex items-end justify-center bg-black/40 backdrop-blur-sm sm:items-center">
            <Dialog.Content
              aria-modal="true"
              aria-labelledby="scheduleArrangeTitle"
              aria-describedby={undefined}
              {...returnFocus}
              // The apply call cannot be abandoned half-way: Escape and the backdrop wait for it.
              onEscapeKeyDown={(event) => applying && event.preventDefault()}
              onPointerDownOutside={(event) => applying && event.preventDefault()}
              className="relative flex max-h-[90vh] w-full flex-col rounded-t-3xl border border-line bg-surface-strong text-ink shadow-2xl outline-none sm:max-w-2xl sm:rounded-3xl"
            >
              <header className="flex items-start justify-between gap-3 border-b border-line px-5 pt-5 pb-4">
                <div className="min-w-0">
                  <h2 id="scheduleArrangeTitle" className="text-lg font-semibold">
                    {t(reschedule ? "titleReschedule" : "titleOptimize")}
                  </h2>
                  <p className="mt-1 text-sm text-muted">{state.message ?? t(reschedule ? "defaultRescheduleMessage" : "defaultOptimizeMessage")}</p>
                </div>
                <button
                  type="button"
                  aria-label={t("close")}
                  onClick={onClose}
                  disabled={applying}
                  className="rounded-full p-2 text-muted transition hover:bg-black/5 hover:text-ink disabled:opacity-50"
                >
                  <X className="h-4 w-4" aria-hidden />
                </button>
              </header>
              <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-5 py-4">
                {reschedule ? (
                  <label className="flex items-center justify-between gap-3 text-sm">
                    <span>{t("includeToday")}</span>
                    <Switch.Root
                      checked={state.includeTodayTasks}
                      disabled={busy}
                      onCheckedChange={onToggleIncludeToday}
                      className="relative h-6 w-11 shrink-0 rounded-full bg-black/15 transition data-[state=checked]:bg-brand disabled:opacity-50 dark:bg-white/20"
                    >
                      <Switch.Thumb className="block h-5 w-5 translate-x-0.5 rounded-full bg-white shadow transition data-[state=checked]:translate-x-[22px]" />
                    </Switch.Root>
                  </label>
                ) : null}
                {busy ? (
                  <div role="status" className="flex items-start gap-3 rounded-2xl border border-brand/25 bg-brand/10 px-4 py-3 text-sm">
                    <Spinner className="mt-0.5 h-4 w-4 shrink-0" />
                    <div>
                      <p className="font-semibold">{busyTitle}</p>
                      <p className="text-muted">{busyText}</p>
                    </div>
                  </div>
                ) : null}
                {state.suggestions && state.suggestions.length > 0 ? (
                  <div className="rounded-2xl border border-line px-4 py-3 text-sm">
                    <p className="font-semibold">{t("suggestionsTitle")}</p>
                    <ul className="mt-1 text-muted">
                      {state.suggestions.map((s, i) => (
                        <li key={i}>- {s}</li>
                      ))}
                    </ul>
                  </div>
                ) : null}
                <TimelineSection
                  sections={[
                    { key: "preview", title: sectionTitle, date: "preview-section", tasks: state.tasks, task_count: state.tasks.length, is_collapsed: false },
                  ]}
                  showOptimizeButton={false}
                  interactionOverlay={busy ? { title: busyTitle, description: busyText } : null}
                  interactionOverlayScope="tasks"
                />
                {!previewing && state.tasks.length === 0 ? (
                  <p className="text-center text-sm text-muted">{t(reschedule ? "emptyReschedule" : "emptyOptimize")}</p>
                ) : null}
              </div>
              <footer className="flex justify-end gap-2 border-t border-line px-5 py-4">
                <button
                  type="button"
                  onClick={onClose}
                  disabled={applying}
                  className="rounded-xl border border-line px-4 py-2 text-sm font-semibold hover:bg-black/5 disabled:opacity-50"
                >
                  {t("cancel")}
                </button>
                {(!busy || applying) && state.tasks.length > 0 ? (
                  <button
                    type="button"
                    {...(applying ? { "aria-disabled": true, "aria-busy": true } : {})}
                    {...confirm}
                    className={cn("rounded-xl bg-brand px-4 py-2 text-sm font-semibold text-on-brand hover:bg-brand-strong aria-disabled:opacity-60")}
                  >
                    {t(reschedule ? "confirmReschedule" : "confirmOptimize")}
                  </button>
                ) : null}
              </footer>
            </Dialog.Content>
          </Dialog.Overlay>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}
