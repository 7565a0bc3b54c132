"use client";

import { useEffect } from "react";
import { notificationApi, settingsApi, taskApi } from "@/lib/api/endpoints";
import { type MirrorTask, syncCalendarMirror } from "@/lib/native/calendar-mirror";
import { NATIVE_REMINDER_SYNC_EVENT, type NativeReminder, shouldUseNativeScheduledNotifications, syncNativeScheduledReminders } from "@/lib/native/reminders";
import { ensureRuntimeUserSettings } from "@/lib/settings/runtime-user-settings";

const RUN_EVERY_MS = 60_000;
const RUN_DEADLINE_MS = 120_000;

type ReminderRecord = { id?: unknown; task_id?: unknown; title?: unknown; message?: unknown; scheduled_fire_at?: unknown; channel?: unknown };
const text = (value: unknown) => (typeof value === "string" ? value : "");

// Keeps the device's scheduled reminders and calendar mirror in step with the plan while the page is
// open. Renders nothing; on platforms without either facility each run ends at once.
export function NativeSyncRunner() {
  useEffect(() => {
    let finished = false;
    const reminders = async () => {
      if (!(await shouldUseNativeScheduledNotifications())) return;
      await ensureRuntimeUserSettings(() => settingsApi.getPreferences());
      const reply = await notificationApi.listNativeReminders({ limit: 32, horizonHours: 72 });
      if (finished) return;
      const list = Array.isArray(reply?.reminders) ? (reply.reminders as ReminderRecord[]) : [];
      const mapped: NativeReminder[] = list.map((r) => ({
        id: text(r.id),
        taskId: text(r.task_id),
        title: text(r.title),
        message: typeof r.message === "string" ? r.message : null,
        scheduledFireAt: text(r.scheduled_fire_at),
        channelId: text(r.channel) || "task-reminder",
      }));
      await syncNativeScheduledReminders(mapped);
    };
    const calendar = () =>
      syncCalendarMirror(async ({ status, limit, offset }) => {
        const reply = await taskApi.list({ status, limit, offset: offset || undefined });
        return { tasks: (reply?.tasks ?? []) as MirrorTask[], total: typeof reply?.total === "number" ? reply.total : undefined };
      });
    // The interval, the window's focus, the page showing again and a sync request all start a run, often
    // two at once. Each run writes the device's whole reminder set and calendar mirror, so runs go one at
    // a time: a run asked for meanwhile waits, and only one waits, reading the plan when it starts.
    let running = false;
    let again = false;
    const run = () => {
      if (finished) return;
      if (running) {
        again = true;
        return;
      }
      running = true;
      let deadline = 0;
      const work = Promise.allSettled([
        reminders().catch((error: unknown) => {
          if (!finished) console.error("Failed to sync native reminders:", error);
        }),
        calendar().catch((error: unknown) => {
          if (!finished) console.error("Failed to sync native calendar mirror:", error);
        }),
      ]);
      // A run that hangs (a request or the shell that never answers) gives the next one its turn.
      const late = new Promise<void>((resolve) => (deadline = window.setTimeout(resolve, RUN_DEADLINE_MS)));
      void Promise.race([work, late]).then(() => {
        window.clearTimeout(deadline);
        running = false;
        if (!again) return;
        again = false;
        run();
      });
    };
    const onVisible = () => {
      if (document.visibilityState === "visible") run();
    };
    run();
    const timer = window.setInterval(run, RUN_EVERY_MS);
    document.addEventListener("visibilitychange", onVisible);
    window.addEventListener("focus", run);
    window.addEventListener(NATIVE_REMINDER_SYNC_EVENT, run);
    return () => {
      finished = true;
      window.clearInterval(timer);
      document.removeEventListener("visibilitychange", onVisible);
      window.removeEventListener("focus", run);
      window.removeEventListener(NATIVE_REMINDER_SYNC_EVENT, run);
    };
  }, []);
  return null;
}
