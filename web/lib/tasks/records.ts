// Task records as the web service sends them (snake_case JSON). The API client passes replies through
// untyped; pages narrow them to these types.

export type StoredTaskStatus = "draft" | "active" | "in_progress" | "deferred" | "completed" | "archived";
export type TimelineTaskStatus = "completed" | "not_decomposed" | "in_progress" | "overdue" | "scheduled" | "ai_running";
export type TaskDensity = 0 | 1 | 2;
export type TaskType = "action" | "checkin";

// Statuses that the completion rule treats as not finished.
export const TASK_OPEN_STATUSES: readonly string[] = ["draft", "active", "in_progress", "deferred", "scheduled", "overdue", "not_decomposed", "ai_running"];

export type TaskQuickAction = {
  label: string;
  action: string;
  params?: Record<string, unknown> | null;
  icon?: string;
};

export type TaskSubstep = {
  id: string;
  title: string;
  is_completed: boolean;
  min_density: TaskDensity;
  updated_at?: string;
};

export type TaskStep = {
  id: string;
  title: string;
  description: string | null;
  is_completed: boolean;
  is_mva: boolean;
  estimated_minutes: number | null;
  min_density: TaskDensity;
  order: number;
  substeps: TaskSubstep[];
  ai_quick_actions: TaskQuickAction[] | null;
  ai_running: boolean;
  updated_at?: string;
};

// The kind of a task and the journey stage it belongs to, with its latest record: the same on a task and
// on its timeline entry.
export type TaskJourneyLink = {
  task_type: TaskType | string;
  journey_id: string | null;
  journey_title: string | null;
  stage_id: string | null;
  stage_title: string | null;
  latest_record_summary: string | null;
  latest_recorded_at: string | null;
};

export type Task = TaskJourneyLink & {
  id: string;
  title: string;
  description: string | null;
  status: string;
  completed_at?: string | null;
  scheduled_at: string | null;
  estimated_minutes: number | null;
  must_do_today?: boolean;
  density: TaskDensity;
  steps: TaskStep[];
  mva_step_id: string | null;
  is_recurring: boolean;
  recurrence_cron: string | null;
  next_run_at: string | null;
  inbox_item_id: string | null;
  updated_at: string;
};

export type TaskListResult = { tasks: Task[]; total: number };
export type TaskSearchResult = { results: Array<{ task: Task } & Record<string, unknown>>; total: number };
export type TaskDecomposeResult = { task: Task; ai_message: string };

export type TimelineNextStep = {
  id: string;
  title: string;
  ai_running: boolean;
  ai_quick_actions: TaskQuickAction[] | null;
};

export type TimelineTask = TaskJourneyLink & {
  id: string;
  title: string;
  status: TimelineTaskStatus | string;
  is_completed: boolean;
  scheduled_at: string | null;
  completed_at?: string | null;
  time_label: string;
  estimated_minutes: number | null;
  must_do_today: boolean;
  progress_percentage: number | null;
  total_steps: number;
  completed_steps: number;
  ai_running: boolean;
  ai_status_label: string | null;
  mva_step_id: string | null;
  mva_title: string | null;
  mva_description: string | null;
  mva_estimated_minutes: number | null;
  focus_step_id: string | null;
  focus_step_title: string | null;
  focus_step_description: string | null;
  focus_step_estimated_minutes: number | null;
  next_step: TimelineNextStep | null;
  is_draft: boolean;
  inbox_item_id: string | null;
};

export type TimelineSectionData = {
  key: string;
  title: string;
  date: string;
  tasks: TimelineTask[];
  task_count: number;
  is_collapsed: boolean;
};
