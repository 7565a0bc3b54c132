// The Today page's pure rules: keeping unchanged rows between reloads, which view opens, what the AI
// indicator says and how the starter prompt is put together.
import type { AiWorkStatus, DayTasksView, OverdueTasksView } from "@/lib/tasks/day-records";
import type { TaskQuickAction, TimelineTask } from "@/lib/tasks/records";

export type TaskView = "timeline" | "text";
export type EntryPreference = "starter" | "default" | "text";
export type HeroVariant = "starter" | "default";

const orNull = <T>(value: T | null | undefined): T | null => (value === undefined ? null : value);
const paramsText = (action: TaskQuickAction) => JSON.stringify(action.params ?? {});

function sameQuickActions(a: TaskQuickAction[] | null | undefined, b: TaskQuickAction[] | null | undefined): boolean {
  const left = a ?? [];
  const right = b ?? [];
  if (left.length !== right.length) return false;
  return left.every((x, i) => x.label === right[i].label && x.action === right[i].action && paramsText(x) === paramsText(right[i]));
}

// Equal as far as a timeline row or the next-step card can show.
export function sameTimelineTask(a: TimelineTask, b: TimelineTask): boolean {
  return (
    a.id === b.id &&
    a.title === b.title &&
    a.status === b.status &&
    a.is_completed === b.is_completed &&
    a.scheduled_at === b.scheduled_at &&
    a.time_label === b.time_label &&
    a.estimated_minutes === b.estimated_minutes &&
    Boolean(a.must_do_today) === Boolean(b.must_do_today) &&
    orNull(a.completed_at) === orNull(b.completed_at) &&
    a.progress_percentage === b.progress_percentage &&
    a.total_steps === b.total_steps &&
    a.completed_steps === b.completed_steps &&
    a.ai_running === b.ai_running &&
    a.ai_status_label === b.ai_status_label &&
    a.mva_step_id === b.mva_step_id &&
    a.mva_title === b.mva_title &&
    a.mva_description === b.mva_description &&
    orNull(a.focus_step_id) === orNull(b.focus_step_id) &&
    orNull(a.focus_step_title) === orNull(b.focus_step_title) &&
    orNull(a.focus_step_description) === orNull(b.focus_step_description) &&
    orNull(a.focus_step_estimated_minutes) === orNull(b.focus_step_estimated_minutes) &&
    a.is_draft === b.is_draft &&
    a.inbox_item_id === b.inbox_item_id &&
    a.next_step?.id === b.next_step?.id &&
    a.next_step?.title === b.next_step?.title &&
    a.next_step?.ai_running === b.next_step?.ai_running &&
    sameQuickActions(a.next_step?.ai_quick_actions, b.next_step?.ai_quick_actions)
  );
}

function keepEqual<T extends { id: string }>(previous: readonly T[] | undefined, next: T[], same: (a: T, b: T) => boolean): T[] {
  if (!previous?.length) return next;
  const byId = new Map(previous.map((task) => [task.id, task]));
  return next.map((task) => {
    const old = byId.get(task.id);
    return old && same(old, task) ? old : task;
  });
}

// A silent reload of a day list keeps each task object that did not change, so its row does not redraw.
export function mergeDayView(previous: DayTasksView | null, next: DayTasksView): DayTasksView {
  if (!previous) return next;
  const tasks = keepEqual(previous.tasks, next.tasks ?? [], sameTimelineTask);
  const merged: DayTasksView = { ...next, tasks };
  if ("current_mva" in next) {
    const mva = next.current_mva ?? null;
    if (!mva) merged.current_mva = mva;
    else if (previous.current_mva && previous.current_mva.id === mva.id && sameTimelineTask(previous.current_mva, mva))
      merged.current_mva = previous.current_mva;
    else {
      const inList = tasks.find((task) => task.id === mva.id);
      merged.current_mva = inList && sameTimelineTask(inList, mva) ? inList : mva;
    }
  }
  return merged;
}

const sameOverdue = (a: TimelineTask, b: TimelineTask) =>
  a.id === b.id && a.title === b.title && a.scheduled_at === b.scheduled_at && a.estimated_minutes === b.estimated_minutes;

export function mergeOverdueView(previous: OverdueTasksView | null, next: OverdueTasksView): OverdueTasksView {
  if (!previous) return next;
  return { ...next, tasks: keepEqual(previous.tasks, next.tasks ?? [], sameOverdue) };
}

export const normalizeEntryPreference = (value: unknown): EntryPreference => (value === "default" || value === "text" ? value : "starter");

// The URL parameter wins; without a valid one the stored entry preference decides.
export function resolveTaskView(param: string | null | undefined, entryPreference: EntryPreference | null): TaskView {
  if (param === "text" || param === "timeline") return param;
  return entryPreference === "text" ? "text" : "timeline";
}

export type AiIndicator = { kind: "working" | "finished"; item: string } | null;

export const FINISHED_WORK_WINDOW_MS = 30 * 60 * 1000;

export function aiIndicatorFor(status: AiWorkStatus | null, pageTaskIds: ReadonlySet<string>, now: number): AiIndicator {
  const current = status?.current_work;
  if (current && pageTaskIds.has(current.task_id)) return { kind: "working", item: current.step_title || current.task_title };
  const recent = status?.recent_completed_work;
  if (recent && pageTaskIds.has(recent.task_id)) {
    const at = Date.parse(recent.completed_at);
    if (Number.isFinite(at) && now - at <= FINISHED_WORK_WINDOW_MS) return { kind: "finished", item: recent.step_title };
  }
  return null;
}

// The number of today's tasks that the starter prompt mentions: the service's total first.
export function starterTaskCount(today: DayTasksView | null): number {
  if (today && typeof today.total === "number") return today.total;
  return today?.tasks?.length ?? 0;
}

type Translate = (key: string) => string;

export function buildStarterPrompt(t: Translate, count: number, userText: string): string {
  const opening = count >= 3 ? "opening.many" : count >= 1 ? "opening.some" : "opening.none";
  const keys = [opening, "intro", null, "instructionsTitle", "step1", "step2", count > 0 ? "step3WithExisting" : "step3WithoutExisting", "step4", "step5"];
  return keys
    .map((key) => (key === null ? userText.trim() : t(key)))
    .filter((line) => line.trim() !== "")
    .join("\n");
}

// The description line of the next-step card: task, minutes and the step's own note.
export function heroDescriptionParts(task: TimelineTask, taskLabel: (title: string) => string, minutesLabel: (minutes: number) => string): string[] {
  const minutes = task.focus_step_estimated_minutes ? task.focus_step_estimated_minutes : task.mva_estimated_minutes;
  const parts = [
    taskLabel(task.title),
    minutes !== null && minutes !== undefined ? minutesLabel(minutes) : "",
    task.focus_step_description || task.mva_description || "",
  ];
  return parts.filter((part) => part !== "");
}

export const heroTitle = (task: TimelineTask): string => task.focus_step_title || task.mva_title || task.title;

// The browser's own IANA zone name, as the day views cut the days in it.
export function browserTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || "Asia/Shanghai";
  } catch {
    return "Asia/Shanghai";
  }
}

const present = <T>(...values: Array<T | null | undefined | "">): T | null => {
  for (const value of values) if (value !== null && value !== undefined && value !== "") return value as T;
  return null;
};

export const getTaskFocusStepId = (task: TimelineTask): string | null => present(task.focus_step_id, task.next_step?.id, task.mva_step_id);

// "/focus?task=..&step=..", then the entry and the preview the focus page shows before it starts.
export function buildFocusHref(
  taskId: string,
  stepId: string,
  options: { source?: string; taskTitle?: string | null; stepTitle?: string | null; estimatedMinutes?: number | null },
): string {
  const query = new URLSearchParams({ task: taskId, step: stepId });
  if (options.source) query.set("entry", options.source);
  if (options.taskTitle) query.set("taskTitle", options.taskTitle);
  if (options.stepTitle) query.set("stepTitle", options.stepTitle);
  const minutes = options.estimatedMinutes;
  if (typeof minutes === "number" && Number.isFinite(minutes) && minutes > 0) query.set("estimatedMinutes", String(minutes));
  return `/focus?${query.toString()}`;
}

export type TaskFocusPreview = { taskTitle: string; stepTitle: string | null; estimatedMinutes: number | null };

// What the focus page shows of a task before the session starts.
export function getTaskFocusPreview(task: TimelineTask): TaskFocusPreview {
  return {
    taskTitle: task.title,
    stepTitle: present(task.focus_step_title, task.next_step?.title, task.mva_title, task.title),
    estimatedMinutes: present(task.focus_step_estimated_minutes, task.mva_estimated_minutes),
  };
}

export function focusHrefForTask(task: TimelineTask, source: string, taskPageHref: string): string {
  const stepId = getTaskFocusStepId(task);
  if (!stepId) return taskPageHref;
  return buildFocusHref(task.id, stepId, { source, ...getTaskFocusPreview(task) });
}

// The top bar's greeting: a prefix by time of day, the trimmed display name (none gives the fallback
// name), and a status line by energy level.
export function greetingParts(
  status: { time_slot?: unknown; energy_level?: unknown } | null | undefined,
  displayName: unknown,
): { prefixKey: string; name: string | null; statusKey: string } {
  const slot = status?.time_slot;
  const prefixKey = slot === "morning" || slot === "afternoon" || slot === "evening" || slot === "night" ? `greetingPrefix.${slot}` : "fallbackGreetingPrefix";
  const level = status?.energy_level;
  const statusKey = level === "high" || level === "medium" || level === "low" ? `energyLevel.${level}` : "statusLoading";
  const name = typeof displayName === "string" && displayName.trim() ? displayName.trim() : null;
  return { prefixKey, name, statusKey };
}

// The calendar date of `at` in `timeZone` ("2026-12-17"): the key of the day's loads and writes, so a
// save of the day outdates the loads of it that were asked before.
export function dayKeyOf(timeZone: string, at: number = Date.now()): string {
  let date: string;
  try {
    const parts = new Intl.DateTimeFormat("en-US", { timeZone, year: "numeric", month: "2-digit", day: "2-digit" }).formatToParts(at);
    const part = (type: string) => parts.find((p) => p.type === type)?.value ?? "";
    date = `${part("year")}-${part("month")}-${part("day")}`;
  } catch {
    date = new Date(at).toISOString().slice(0, 10);
  }
  return `day:${date}`;
}

// The key of the day after the one `dayKey` names.
export function nextDayKey(dayKey: string): string {
  const at = Date.parse(`${dayKey.slice("day:".length)}T12:00:00Z`);
  return Number.isFinite(at) ? `day:${new Date(at + 86_400_000).toISOString().slice(0, 10)}` : `${dayKey}+1`;
}
