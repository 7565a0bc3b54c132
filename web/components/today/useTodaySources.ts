"use client";

import { useCallback, useEffect, useMemo, useState } from "react";
import { browserTimeZone, dayKeyOf, mergeDayView, mergeOverdueView, nextDayKey } from "@/components/today/today-rules";
import { useDataSource } from "@/components/today/useDataSource";
import { aiApi, energyApi, tasksApi } from "@/lib/api/endpoints";
import type { AiWorkStatus, DayTasksView, EnergyMode, EnergyStatus, OverdueTasksView } from "@/lib/tasks/day-records";

// The six service sources of the Today page, their blocking loads at mount and the two grouped reloads.
// `now` is the time of the last reload, which the AI indicator judges recent work against.
export function useTodaySources() {
  const timeZone = useMemo(() => browserTimeZone(), []);
  // The days' keys are those their writes use (a save of the plain text, a row's action).
  const todayKey = dayKeyOf(timeZone);
  const energyStatus = useDataSource(
    "energy-status",
    useCallback(async () => (await energyApi.getStatus(timeZone)) as unknown as EnergyStatus, [timeZone]),
  );
  const energyMode = useDataSource(
    "energy-mode",
    useCallback(async () => (await energyApi.getMode()) as unknown as EnergyMode, []),
  );
  const aiStatus = useDataSource(
    "ai-status",
    useCallback(async () => (await aiApi.getStatus()) as unknown as AiWorkStatus, []),
  );
  const today = useDataSource(
    todayKey,
    useCallback(async () => (await tasksApi.getTodayTasks(timeZone)) as unknown as DayTasksView, [timeZone]),
    mergeDayView,
  );
  const tomorrow = useDataSource(
    nextDayKey(todayKey),
    useCallback(async () => (await tasksApi.getTomorrowTasks(timeZone)) as unknown as DayTasksView, [timeZone]),
    mergeDayView,
  );
  const overdue = useDataSource(
    "overdue",
    useCallback(async () => (await tasksApi.getOverdueTasks()) as unknown as OverdueTasksView, []),
    mergeOverdueView,
  );
  const [now, setNow] = useState(() => Date.now());

  useEffect(() => {
    void energyStatus.load();
    void energyMode.load();
    void aiStatus.load();
    void today.load();
    void tomorrow.load();
    void overdue.load();
    // The blocking loads run once at mount; later loads are silent reloads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const loading = energyStatus.loading || energyMode.loading || aiStatus.loading || today.loading || overdue.loading;

  const reloadTimeline = useCallback(async () => {
    setNow(Date.now());
    await Promise.all([aiStatus.reload(), today.reload(), tomorrow.reload(), overdue.reload()]);
  }, [aiStatus, today, tomorrow, overdue, setNow]);

  const reloadAllSilently = useCallback(async () => {
    setNow(Date.now());
    await Promise.all([energyStatus.reload(), energyMode.reload(), aiStatus.reload(), today.reload(), tomorrow.reload(), overdue.reload()]);
  }, [energyStatus, energyMode, aiStatus, today, tomorrow, overdue, setNow]);

  return { timeZone, todayKey, energyStatus, energyMode, aiStatus, today, tomorrow, overdue, loading, now, reloadTimeline, reloadAllSilently };
}
