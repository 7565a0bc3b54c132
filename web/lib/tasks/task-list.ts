// The task list's own rules: the order of a status list, and the timeline entry built from a task.
import { isTaskCompleted } from "@/lib/tasks/completion";
import type { Task, TaskStep, TimelineTask } from "@/lib/tasks/records";

const time = (value: string | null | undefined) => {
  const t = value ? Date.parse(value) : NaN;
  return Number.isNaN(t) ? null : t;
};

// By scheduled time, unscheduled last; ties (and unscheduled tasks) most recently changed first.
export function compareTaskListOrder(a: Task, b: Task): number {
  const sa = time(a.scheduled_at);
  const sb = time(b.scheduled_at);
  if (sa !== null && sb !== null && sa !== sb) return sa - sb;
  if (sa === null && sb !== null) return 1;
  if (sa !== null && sb === null) return -1;
  return (time(b.updated_at) ?? 0) - (time(a.updated_at) ?? 0);
}

export const sortTaskList = (tasks: readonly Task[]): Task[] => [...tasks].sort(compareTaskListOrder);

// A task that is open and has no steps shows as needing a breakdown whatever its stored status, so the
// list counts and filters it with the draft tasks: the "Needs breakdown" card, filter and rows agree.
const needsBreakdown = (task: Task) => !isTaskCompleted(task) && !(task.steps?.length ?? 0);

export type StatusList = { tasks: Task[]; total: number };

export function regroupNeedsBreakdown(lists: { active: StatusList; draft: StatusList; deferred: StatusList }): {
  active: StatusList;
  draft: StatusList;
  deferred: StatusList;
} {
  const take = (list: StatusList) => {
    const moved = list.tasks.filter(needsBreakdown);
    return { kept: { tasks: list.tasks.filter((task) => !needsBreakdown(task)), total: Math.max(0, list.total - moved.length) }, moved };
  };
  const active = take(lists.active);
  const deferred = take(lists.deferred);
  const moved = [...active.moved, ...deferred.moved];
  return { active: active.kept, deferred: deferred.kept, draft: { tasks: [...lists.draft.tasks, ...moved], total: lists.draft.total + moved.length } };
}

export type TimelineLabels = {
  completedAt: (date: string) => string;
  waitingDecompose: string;
  deferred: string;
  archived: string;
  readyAnytime: string;
  aiRunning: string;
  // Numeric month and day with two-digit hour and minute; returns the value as it came when unreadable.
  formatDateTime: (iso: string) => string;
};

export function toTimelineTask(task: Task, labels: TimelineLabels, now: number = Date.now()): TimelineTask {
  const steps: TaskStep[] = task.steps ?? [];
  const completed = isTaskCompleted(task);
  const noSteps = steps.length === 0;
  const isDraft = task.status === "draft" || noSteps;
  const focus = steps.find((s) => !s.is_completed) ?? null;
  const mva = task.mva_step_id ? (steps.find((s) => s.id === task.mva_step_id) ?? null) : null;
  const scheduled = time(task.scheduled_at);

  let status: string;
  if (completed) status = "completed";
  else if (isDraft) status = "not_decomposed";
  else if (task.status === "in_progress") status = "in_progress";
  else if (task.status === "active" && scheduled !== null) status = scheduled < now ? "overdue" : "scheduled";
  else status = "scheduled";

  let timeLabel: string;
  if (completed && task.completed_at) timeLabel = labels.completedAt(labels.formatDateTime(task.completed_at));
  else if (task.scheduled_at) timeLabel = labels.formatDateTime(task.scheduled_at);
  else if (isDraft) timeLabel = labels.waitingDecompose;
  else if (task.status === "deferred") timeLabel = labels.deferred;
  else if (task.status === "archived") timeLabel = labels.archived;
  else timeLabel = labels.readyAnytime;

  const doneSteps = steps.filter((s) => s.is_completed).length;
  const aiRunning = focus?.ai_running === true;
  return {
    id: task.id,
    title: task.title,
    status,
    is_completed: completed,
    scheduled_at: task.scheduled_at ?? null,
    completed_at: task.completed_at ?? null,
    time_label: timeLabel,
    estimated_minutes: task.estimated_minutes ?? null,
    must_do_today: Boolean(task.must_do_today),
    progress_percentage: noSteps ? null : Math.floor((doneSteps / steps.length) * 100 + 0.5),
    total_steps: steps.length,
    completed_steps: doneSteps,
    ai_running: aiRunning,
    ai_status_label: aiRunning ? labels.aiRunning : null,
    mva_step_id: task.mva_step_id ?? null,
    mva_title: mva?.title ?? null,
    mva_description: mva?.description ?? null,
    mva_estimated_minutes: mva?.estimated_minutes ?? null,
    focus_step_id: focus?.id ?? null,
    focus_step_title: focus?.title ?? null,
    focus_step_description: focus?.description ?? null,
    focus_step_estimated_minutes: focus?.estimated_minutes ?? null,
    next_step: focus ? { id: focus.id, title: focus.title, ai_running: focus.ai_running === true, ai_quick_actions: focus.ai_quick_actions ?? null } : null,
    is_draft: isDraft,
    inbox_item_id: task.inbox_item_id ?? null,
    task_type: task.task_type,
    journey_id: task.journey_id ?? null,
    journey_title: task.journey_title ?? null,
    stage_id: task.stage_id ?? null,
    stage_title: task.stage_title ?? null,
    latest_record_summary: task.latest_record_summary ?? null,
    latest_recorded_at: task.latest_recorded_at ?? null,
  };
}
