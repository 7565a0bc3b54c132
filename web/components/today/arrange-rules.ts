// Arranging the day: the dialog's state and the lists it starts from. The reply of a preview is used only
// while the request token has not moved since it was sent.
import type { TimelineTask } from "@/lib/tasks/records";

export type ArrangeMode = "reschedule" | "optimize";
export type ArrangePhase = "idle" | "previewing" | "ready" | "applying";

export type ArrangeState = {
  open: boolean;
  mode: ArrangeMode;
  message: string | null;
  suggestions: string[] | null;
  tasks: TimelineTask[];
  phase: ArrangePhase;
  taskIds: string[] | null;
  includeTodayTasks: boolean;
};

export const closedArrange: ArrangeState = {
  open: false,
  mode: "reschedule",
  message: null,
  suggestions: null,
  tasks: [],
  phase: "idle",
  taskIds: null,
  includeTodayTasks: false,
};

type OverdueRow = { id: string; title: string; scheduled_at?: string | null; estimated_minutes?: number | null };

export function overdueEntry(row: OverdueRow, overdueLabel: string): TimelineTask {
  return {
    id: row.id,
    title: row.title,
    status: "overdue",
    is_completed: false,
    scheduled_at: row.scheduled_at ?? null,
    completed_at: null,
    time_label: overdueLabel,
    estimated_minutes: row.estimated_minutes ?? null,
    must_do_today: false,
    progress_percentage: null,
    total_steps: 0,
    completed_steps: 0,
    ai_running: false,
    ai_status_label: null,
    mva_step_id: null,
    mva_title: null,
    mva_description: null,
    mva_estimated_minutes: null,
    focus_step_id: null,
    focus_step_title: null,
    focus_step_description: null,
    focus_step_estimated_minutes: null,
    next_step: null,
    is_draft: false,
    inbox_item_id: null,
    task_type: "action",
    journey_id: null,
    journey_title: null,
    stage_id: null,
    stage_title: null,
    latest_record_summary: null,
    latest_recorded_at: null,
  };
}

export function reschedulePreliminary(overdue: OverdueRow[], today: TimelineTask[], includeToday: boolean, overdueLabel: string): TimelineTask[] {
  const list = overdue.map((row) => overdueEntry(row, overdueLabel));
  if (!includeToday) return list;
  const listed = new Set(list.map((task) => task.id));
  return [...list, ...today.filter((task) => !listed.has(task.id))];
}

export const optimizePreliminary = (today: TimelineTask[]) => today.filter((task) => !task.is_completed && !task.completed_at && task.status !== "completed");

export type ArrangeReply = { message: string | null; suggestions: string[] | null; previewTasks: TimelineTask[] };

export function readArrangeReply(reply: unknown): ArrangeReply {
  const record = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
  const suggestions = Array.isArray(record.suggestions) ? record.suggestions.filter((s): s is string => typeof s === "string") : null;
  return {
    message: typeof record.message === "string" && record.message ? record.message : null,
    suggestions,
    previewTasks: Array.isArray(record.preview_tasks)
      ? (record.preview_tasks.filter((t) => typeof t === "object" && t !== null && typeof (t as TimelineTask).id === "string") as TimelineTask[])
      : [],
  };
}

export const confirmedTasks = (tasks: TimelineTask[]) =>
  tasks
    .filter((task) => typeof task.scheduled_at === "string" && task.scheduled_at)
    .map((task) => ({ id: task.id, scheduled_at: task.scheduled_at as string }));
