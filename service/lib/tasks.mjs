// Tasks as every module reads and writes them: statuses, records, ownership, insertion, and the
// change counter the day views' snapshot stamp is built from.
import { nowIso, ownedRow } from "./db.mjs";
import { newId } from "./crypto.mjs";

export const STORED_STATUSES = ["draft", "active", "in_progress", "deferred", "completed", "archived"];
export const OPEN_STATUSES = ["draft", "active", "in_progress", "deferred", "scheduled", "overdue", "not_decomposed", "ai_running"];

// Every change to a user's tasks moves this counter and the change time (never twice the same
// millisecond); the day views' snapshot stamp is built from them.
export function bumpTaskVersion(db, userId) {
  db.prepare(
    `INSERT INTO task_user_state (user_id, version, changed_at) VALUES (?, 1, ?)
     ON CONFLICT(user_id) DO UPDATE SET version = version + 1, changed_at = MAX(excluded.changed_at, changed_at + 1)`,
  ).run(userId, Date.now());
}

export const taskChangedAt = (db, userId) => db.prepare("SELECT changed_at FROM task_user_state WHERE user_id = ?").pluck().get(userId) ?? 0;

// The zone the user's day views last named: a caller that names none (the overdue list) cuts days there.
export function rememberTimeZone(db, userId, timeZone) {
  db.prepare("INSERT INTO task_user_state (user_id, time_zone) VALUES (?, ?) ON CONFLICT(user_id) DO UPDATE SET time_zone = excluded.time_zone").run(
    userId,
    timeZone,
  );
}

export const rememberedTimeZone = (db, userId) => db.prepare("SELECT time_zone FROM task_user_state WHERE user_id = ?").pluck().get(userId) ?? null;

const bool = (v) => Boolean(v);

function stepRecord(row, children) {
  return {
    id: row.id,
    title: row.title,
    description: row.description,
    is_completed: bool(row.is_completed),
    is_mva: bool(row.is_mva),
    estimated_minutes: row.estimated_minutes,
    min_density: row.min_density,
    order: row.position,
    substeps: children.map((c) => ({
      id: c.id,
      title: c.title,
      is_completed: bool(c.is_completed),
      min_density: c.min_density,
      updated_at: c.updated_at,
    })),
    ai_quick_actions: row.ai_quick_actions ? JSON.parse(row.ai_quick_actions) : null,
    ai_running: bool(row.ai_running),
    updated_at: row.updated_at,
  };
}

export function taskRecord(db, row) {
  const stepRows = db.prepare("SELECT * FROM task_steps WHERE task_id = ? ORDER BY position, rowid").all(row.id);
  const childrenOf = new Map();
  for (const step of stepRows) {
    const key = step.parent_step_id ?? "";
    if (!childrenOf.has(key)) childrenOf.set(key, []);
    childrenOf.get(key).push(step);
  }
  const steps = (childrenOf.get("") ?? []).map((s, index) => ({ ...stepRecord(s, childrenOf.get(s.id) ?? []), order: index }));
  return {
    id: row.id,
    title: row.title,
    description: row.description,
    status: row.status,
    completed_at: row.completed_at,
    scheduled_at: row.scheduled_at,
    estimated_minutes: row.estimated_minutes,
    must_do_today: bool(row.must_do_today),
    density: row.density,
    steps,
    mva_step_id: row.mva_step_id,
    is_recurring: bool(row.is_recurring),
    recurrence_cron: row.recurrence_cron,
    next_run_at: row.next_run_at,
    task_type: row.task_type,
    journey_id: row.journey_id,
    journey_title: row.journey_title,
    stage_id: row.stage_id,
    stage_title: row.stage_title,
    latest_record_summary: row.latest_record_summary,
    latest_recorded_at: row.latest_recorded_at,
    inbox_item_id: row.inbox_item_id,
    updated_at: row.updated_at,
  };
}

export function ownedTaskRow(db, userId, id) {
  return ownedRow(db, "tasks", userId, id, "task_not_found");
}

export function nextTaskPosition(db, userId) {
  return (db.prepare("SELECT MAX(position) FROM tasks WHERE user_id = ?").pluck().get(userId) ?? -1) + 1;
}

export function nextStepPosition(db, taskId, parentStepId) {
  const max = db.prepare("SELECT MAX(position) FROM task_steps WHERE task_id = ? AND parent_step_id IS ?").pluck().get(taskId, parentStepId);
  return (max ?? -1) + 1;
}

export function insertTask(db, userId, fields) {
  const now = nowIso();
  const id = newId();
  db.prepare(
    `INSERT INTO tasks (id, user_id, title, description, status, completed_at, scheduled_at, planned_date, estimated_minutes,
       density, inbox_item_id, position, created_at, updated_at)
     VALUES (@id, @user_id, @title, @description, @status, @completed_at, @scheduled_at, @planned_date, @estimated_minutes,
       @density, @inbox_item_id, @position, @now, @now)`,
  ).run({
    id,
    user_id: userId,
    title: fields.title,
    description: fields.description ?? null,
    status: fields.status ?? "active",
    completed_at: fields.completed_at ?? null,
    scheduled_at: fields.scheduled_at ?? null,
    planned_date: fields.planned_date ?? null,
    estimated_minutes: fields.estimated_minutes ?? null,
    density: fields.density ?? 1,
    inbox_item_id: fields.inbox_item_id ?? null,
    position: nextTaskPosition(db, userId),
    now,
  });
  return id;
}

export function insertStep(db, taskId, parentStepId, fields) {
  const id = newId();
  db.prepare(
    `INSERT INTO task_steps (id, task_id, parent_step_id, title, description, is_completed, min_density, position, updated_at)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
  ).run(
    id,
    taskId,
    parentStepId,
    fields.title,
    fields.description ?? null,
    fields.is_completed ? 1 : 0,
    fields.min_density ?? 0,
    nextStepPosition(db, taskId, parentStepId),
    nowIso(),
  );
  return id;
}

// Completion by the done mark: keeps the first completion time, reopens a completed task as active.
export function completionFields(row, done) {
  if (done) return { status: "completed", completed_at: row.completed_at ?? nowIso() };
  return { status: row.status === "completed" ? "active" : row.status, completed_at: null };
}

export const touchTask = (db, id) => db.prepare("UPDATE tasks SET updated_at = ? WHERE id = ?").run(nowIso(), id);
