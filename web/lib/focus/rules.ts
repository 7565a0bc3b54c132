// Rules of the focus page that do not depend on React: reading the address, matching the service's active
// session against the step the page was opened for, and the countdown circle's figures.

export type FocusSessionStatus = "active" | "paused" | "completed" | "interrupted";

export type FocusSession = {
  id: string;
  task_id: string | null;
  step_id: string | null;
  status: FocusSessionStatus | string;
  planned_duration_minutes: number;
};

export type ActiveFocusSession = {
  session: FocusSession;
  remaining_seconds: number;
  task_title: string | null;
  current_step_title: string | null;
  current_step_estimated_minutes: number | null;
  next_step_title: string | null;
  next_step_estimated_minutes: number | null;
};

export type FocusStepCompletion = {
  task_completed: boolean;
  celebration_message: string | null;
  next_step_id: string | null;
  next_step_title: string | null;
};

export type FocusTarget = { taskId: string | null; stepId: string | null };

export type FocusEntry = "today-task" | "hero-next-action" | "focus-next-step" | string;

export const DEFAULT_FOCUS_MINUTES = 25;

// Only a task row of the Today page waits for the user; every other way in starts by itself.
export const shouldAutoStartFocusEntry = (entry: string | null | undefined): boolean => entry !== "today-task";

// A decimal integer read from the start of the text; anything that is not a number above 0 is ignored.
export function parseEstimatedMinutes(text: string | null | undefined): number | null {
  if (!text) return null;
  const value = Number.parseInt(text, 10);
  return Number.isFinite(value) && value > 0 ? value : null;
}

type Query = { get(name: string): string | null };

const nonEmpty = (value: string | null): string | null => (value ? value : null);

export type FocusQuery = {
  target: FocusTarget;
  entry: string | null;
  taskTitle: string | null;
  stepTitle: string | null;
  estimatedMinutes: number | null;
};

export function readFocusQuery(query: Query): FocusQuery {
  return {
    target: {
      taskId: nonEmpty(query.get("task")) ?? nonEmpty(query.get("task_id")),
      stepId: nonEmpty(query.get("step")) ?? nonEmpty(query.get("step_id")),
    },
    entry: query.get("entry"),
    taskTitle: nonEmpty(query.get("taskTitle")),
    stepTitle: nonEmpty(query.get("stepTitle")),
    estimatedMinutes: parseEstimatedMinutes(query.get("estimatedMinutes")),
  };
}

export const hasTarget = (target: FocusTarget): boolean => Boolean(target.taskId || target.stepId);

export function sessionMatchesTarget(active: ActiveFocusSession | null, target: FocusTarget): boolean {
  if (!active) return false;
  if (target.taskId && active.session.task_id !== target.taskId) return false;
  if (target.stepId && active.session.step_id !== target.stepId) return false;
  return true;
}

export function needsNewSession(active: ActiveFocusSession | null, target: FocusTarget): boolean {
  if (!hasTarget(target)) return false;
  return !active || !sessionMatchesTarget(active, target) || active.remaining_seconds <= 0;
}

export const elapsedFromActive = (active: ActiveFocusSession): number => Math.max(0, active.session.planned_duration_minutes * 60 - active.remaining_seconds);

// The "/focus" address after moving on to the next step.
export function nextStepAddress(taskId: string | null, stepId: string): string {
  const query = new URLSearchParams({ step: stepId, entry: "focus-next-step" });
  if (taskId) query.set("task", taskId);
  return `/focus?${query.toString()}`;
}

const pad2 = (value: number) => String(value).padStart(2, "0");

// What the circle shows: the time left as minutes:seconds and the filled share, held within 0 to 1.
export function ringDisplay(totalSeconds: number, elapsedSeconds: number): { label: string; fraction: number } {
  const remaining = Math.max(0, Math.floor(totalSeconds - elapsedSeconds));
  const fraction = totalSeconds > 0 ? Math.min(1, Math.max(0, elapsedSeconds / totalSeconds)) : 0;
  return { label: `${pad2(Math.floor(remaining / 60))}:${pad2(remaining % 60)}`, fraction };
}

// Bodies leave out members whose value is null or absent.
export function compactBody(body: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(body).filter(([, value]) => value !== null && value !== undefined));
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);
const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const countOrNull = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

// The reply of the active-session request, checked: null when the service has no session; a reply of any
// other shape is refused as an error.
export function readActiveSession(reply: unknown): ActiveFocusSession | null {
  if (reply === null || reply === undefined) return null;
  const session = isObject(reply) ? reply.session : undefined;
  if (!isObject(session) || typeof session.id !== "string" || !session.id) throw new Error("malformed active focus session");
  const planned = countOrNull(session.planned_duration_minutes);
  const remaining = countOrNull((reply as Record<string, unknown>).remaining_seconds);
  if (planned === null || remaining === null) throw new Error("malformed active focus session");
  const r = reply as Record<string, unknown>;
  return {
    session: {
      id: session.id,
      task_id: textOrNull(session.task_id),
      step_id: textOrNull(session.step_id),
      status: typeof session.status === "string" ? session.status : "interrupted",
      planned_duration_minutes: planned,
    },
    remaining_seconds: remaining,
    task_title: textOrNull(r.task_title),
    current_step_title: textOrNull(r.current_step_title),
    current_step_estimated_minutes: countOrNull(r.current_step_estimated_minutes),
    next_step_title: textOrNull(r.next_step_title),
    next_step_estimated_minutes: countOrNull(r.next_step_estimated_minutes),
  };
}

export function readStepCompletion(reply: unknown): FocusStepCompletion {
  const r = isObject(reply) ? reply : {};
  return {
    task_completed: r.task_completed === true,
    celebration_message: textOrNull(r.celebration_message) || null,
    next_step_id: textOrNull(r.next_step_id) || null,
    next_step_title: textOrNull(r.next_step_title) || null,
  };
}
