// The day views of the Today page and the batch of tree operations its plain-text mode writes back.
import type { Task, TimelineTask } from "@/lib/tasks/records";

export type DayBucket = "today" | "tomorrow";

export type DaySectionsView = {
  today: Task[];
  tomorrow: Task[];
  timezone: string;
  server_snapshot_at: string;
};

export type CreateTaskMutation = {
  type: "create_task";
  client_temp_id: string;
  bucket: DayBucket;
  title: string;
  is_completed: boolean;
  scheduled_time: string | null;
};
export type CreateStepMutation = {
  type: "create_step";
  client_temp_id: string;
  task_ref: string;
  parent_step_ref: string | null;
  title: string;
  is_completed: boolean;
};
export type UpdateTaskMutation = {
  type: "update_task";
  task_ref: string;
  title: string;
  is_completed: boolean;
  scheduled_time: string | null;
};
export type UpdateStepMutation = { type: "update_step"; step_ref: string; title: string; is_completed: boolean };
export type MoveStepMutation = { type: "move_step"; step_ref: string; task_ref: string; parent_step_ref: string | null };
export type DeleteTaskMutation = { type: "delete_task"; task_ref: string };
export type DeleteStepMutation = { type: "delete_step"; step_ref: string };
export type ReorderTasksMutation = { type: "reorder_tasks"; bucket: DayBucket; task_refs: string[] };
export type ReorderStepsMutation = {
  type: "reorder_steps";
  task_ref: string;
  parent_step_ref: string | null;
  step_refs: string[];
};

export type TreeMutation =
  | CreateTaskMutation
  | CreateStepMutation
  | UpdateTaskMutation
  | UpdateStepMutation
  | MoveStepMutation
  | DeleteTaskMutation
  | DeleteStepMutation
  | ReorderTasksMutation
  | ReorderStepsMutation;

export type BatchTreeMutateRequest = {
  base_snapshot_at: string;
  timezone: string;
  operations: TreeMutation[];
};

export type BatchTreeMutateResult = {
  status: string;
  snapshot: DaySectionsView;
  server_snapshot_at: string;
  // `code` names the conflict for the interface (shown in its language when known), `message` is the
  // service's own text for it.
  conflict?: { code?: string | null; message?: string | null } & Record<string, unknown>;
};

// The service refused the batch because its tree moved on; a missing `conflict` object changes nothing.
export const isBatchConflict = (result: Pick<BatchTreeMutateResult, "status">): boolean => result.status === "conflict";

export type DayTasksView = {
  date: string;
  tasks: TimelineTask[];
  total: number;
  current_mva?: TimelineTask | null;
};

export type OverdueTasksView = { tasks: TimelineTask[]; count: number };

export type EnergyStatus = {
  time_slot: "morning" | "afternoon" | "evening" | "night" | string;
  energy_level: "high" | "medium" | "low" | string;
};

export type EnergyMode = { mode: "low" | "normal" | string };

// An absent reply, or any other value than "low", is the normal day mode.
export const isLowEnergyMode = (reply: Partial<EnergyMode> | null | undefined): boolean => reply?.mode === "low";

export type AiWorkStatus = {
  current_work: { task_id: string; task_title: string; step_title: string } | null;
  recent_completed_work: { task_id: string; step_title: string; completed_at: string } | null;
};

export type ArrangePreview = {
  message: string | null;
  suggestions: string[] | null;
  preview_tasks: TimelineTask[];
};
