import { TASK_OPEN_STATUSES } from "@/lib/tasks/records";

type CompletionFields = { status?: string | null; completed_at?: string | null };

// A record without the `completed_at` key counts as having one: only an explicit null says "not done".
export function isTaskCompleted(task: CompletionFields | null | undefined): boolean {
  if (!task) return false;
  if (task.status === "completed") return true;
  const status = task.status ?? "";
  if (status && TASK_OPEN_STATUSES.includes(status)) return false;
  return task.completed_at !== null;
}

export function normalizeTaskCompletion<T extends CompletionFields>(task: T): T {
  if (isTaskCompleted(task) && task.status !== "completed" && task.status !== "archived") {
    return { ...task, status: "completed" };
  }
  return task;
}
