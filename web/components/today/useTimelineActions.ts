"use client";

import { useRouter } from "next/navigation";
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { focusHrefForTask } from "@/components/today/today-rules";
import { handleTaskAiAssist } from "@/lib/ai-helper/task-assist";
import type { AiHelperTab, PendingAction } from "@/lib/ai-helper/types";
import { taskApi } from "@/lib/api/endpoints";
import { useRequests } from "@/lib/requests/hooks";
import { usePress } from "@/lib/requests/press";
import type { Send } from "@/lib/requests/requests";
import { buildTaskPageHref } from "@/lib/tasks/links";
import type { TaskQuickAction, TimelineTask } from "@/lib/tasks/records";
import { requestPageRefresh } from "@/lib/tasks/refresh";

// Focus opens on the task's next step; a task without one opens its own page.
export const focusHref = (task: TimelineTask, source: string) => focusHrefForTask(task, source, buildTaskPageHref(task.id, { sourcePage: "today" }));

type Deps = {
  // The key of today's loads: a change of a task is a write of it, so a reload of the day under way is
  // asked again after it rather than answered with the day before the change.
  todayKey: string;
  reloadTimeline: () => Promise<void>;
  openTextMode: () => void;
  optimize: () => void;
  openAiHelper: (tab: AiHelperTab) => void;
  openAiHelperWithAction: (action: PendingAction) => void;
};

// What the timeline and the next-action card do with a task: each call is followed by the timeline
// reload when it succeeds; a failure is only logged (the row leaves its busy state).
export function useTimelineActions(deps: Deps) {
  const t = useTranslations("TodayPage");
  const router = useRouter();
  const go = useCallback((href: string) => router.push(href), [router]);
  const openTaskPage = useCallback(
    (task: { id: string }, autoFocusTitle = false) => go(buildTaskPageHref(task.id, { sourcePage: "today", autoFocusTitle })),
    [go],
  );
  const requests = useRequests();
  const { reloadTimeline, todayKey } = deps;
  const act = useCallback(
    (label: string, call: Send<unknown>) => async () => {
      const outcome = await requests.write(todayKey, call);
      if (outcome.status !== "ok") {
        if (outcome.status === "error") console.error(label, outcome.error);
        return;
      }
      await reloadTimeline();
    },
    [reloadTimeline, requests, todayKey],
  );

  // One task per press: a double-click or two Enters while the first is being created add nothing more.
  const addTask = usePress(async () => {
    const outcome = await requests.write(todayKey, (signal) => taskApi.create({ title: t("newTaskTitle"), density: 1 }, { signal }));
    if (outcome.status !== "ok") {
      if (outcome.status === "error") console.error("Failed to create task:", outcome.error);
      return;
    }
    requestPageRefresh("today");
    const task = outcome.value;
    if (typeof task?.id === "string") openTaskPage({ id: task.id }, true);
  });

  // Rows are memoised: they get handlers that stay the same object for the page's life and call the
  // latest closures, so a reload redraws only rows whose task changed.
  const buildActions = () => ({
    openTextMode: deps.openTextMode,
    optimize: deps.optimize,
    taskClick: (task: TimelineTask) => go(focusHref(task, "today-task")),
    edit: (task: TimelineTask) => openTaskPage(task, true),
    complete: (id: string) => act("Failed to complete task:", (signal) => taskApi.complete(id, { signal }))(),
    snooze: (id: string, minutes: number) => act("Failed to snooze task:", (signal) => taskApi.snooze(id, { snooze_minutes: minutes }, { signal }))(),
    remove: (id: string) => act("Failed to delete task:", (signal) => taskApi.delete(id, { signal }))(),
    markInProgress: (id: string) => act("Failed to update task:", (signal) => taskApi.update(id, { status: "in_progress" }, { signal }))(),
    toggleMustDo: (id: string, mustDo: boolean) => act("Failed to update task:", (signal) => taskApi.update(id, { must_do_today: mustDo }, { signal }))(),
    aiAssist: (task: TimelineTask, quickAction?: TaskQuickAction) =>
      handleTaskAiAssist({
        task,
        quickAction,
        openAiHelper: deps.openAiHelper,
        openAiHelperWithAction: deps.openAiHelperWithAction,
        openDecomposeTask: (target) => openTaskPage(target),
        treatDraftAsDecompose: true,
      }),
  });
  const latest = useRef<ReturnType<typeof buildActions> | null>(null);
  useEffect(() => {
    latest.current = buildActions();
  });
  const [rowActions] = useState(() => ({
    openTextMode: () => latest.current?.openTextMode(),
    optimize: () => latest.current?.optimize(),
    taskClick: (task: TimelineTask) => latest.current?.taskClick(task),
    edit: (task: TimelineTask) => latest.current?.edit(task),
    complete: (id: string) => latest.current?.complete(id),
    snooze: (id: string, minutes: number) => latest.current?.snooze(id, minutes),
    remove: (id: string) => latest.current?.remove(id),
    markInProgress: (id: string) => latest.current?.markInProgress(id),
    toggleMustDo: (id: string, mustDo: boolean) => latest.current?.toggleMustDo(id, mustDo),
    aiAssist: (task: TimelineTask, quickAction?: TaskQuickAction) => latest.current?.aiAssist(task, quickAction),
  }));

  // The add button's press: the same object until its busy state changes, so the rows keep their memo.
  const { press: pressAdd } = addTask;
  const addTaskPress = useMemo(() => pressAdd(), [pressAdd]);

  return { go, openTaskPage, act, rowActions, addTaskPress };
}
