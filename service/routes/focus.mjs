// Focus sessions (a timed round on one step of a task), stuck requests and captured distractions. The
// service keeps the clock: a session's remaining time is its planned length minus the time it has been
// active; pauses stop that clock. A user has at most one open (active or paused) session: starting a new
// one interrupts the old.
import { HttpError, isPlainObject, queryInt } from "../lib/http.mjs";
import { nowIso, ownedRow } from "../lib/db.mjs";
import { newId } from "../lib/crypto.mjs";
import { bumpTaskVersion, ownedTaskRow, touchTask } from "../lib/tasks.mjs";
import { loadPreferences } from "../lib/preferences.mjs";
import { invalidField } from "../lib/validate.mjs";

export const migrations = [
  {
    id: "focus-001-sessions-distractions",
    sql: `
      CREATE TABLE focus_sessions (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        task_id TEXT REFERENCES tasks(id) ON DELETE SET NULL,
        step_id TEXT REFERENCES task_steps(id) ON DELETE SET NULL,
        status TEXT NOT NULL,
        planned_duration_minutes INTEGER NOT NULL,
        active_seconds REAL NOT NULL DEFAULT 0,
        resumed_at TEXT,
        started_at TEXT NOT NULL,
        ended_at TEXT
      );
      CREATE INDEX focus_sessions_user ON focus_sessions(user_id, status);
      CREATE TABLE focus_stuck_events (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        focus_session_id TEXT NOT NULL REFERENCES focus_sessions(id) ON DELETE CASCADE,
        action TEXT NOT NULL,
        custom_minutes INTEGER,
        created_at TEXT NOT NULL
      );
      CREATE TABLE distractions (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        focus_session_id TEXT REFERENCES focus_sessions(id) ON DELETE SET NULL,
        content TEXT NOT NULL,
        processed INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL
      );
      CREATE INDEX distractions_user ON distractions(user_id, processed, created_at);
    `,
  },
];

const OPEN = ["active", "paused"];
const STUCK_ACTIONS = ["retry", "custom_timer", "break_down", "pause_reschedule"];
const RETRY_MINUTES = 5;
const MAX_DISTRACTION_CHARS = 2000;

const isInt = (v, min, max) => Number.isInteger(v) && v >= min && v <= max;
const optionalId = (body, key) => {
  const value = body[key];
  if (value === undefined || value === null) return null;
  if (typeof value !== "string" || !value) throw invalidField(key);
  return value;
};

// Seconds the session has been active so far, counting the running stretch.
function activeSeconds(row, now = Date.now()) {
  const running = row.status === "active" && row.resumed_at ? Math.max(0, (now - Date.parse(row.resumed_at)) / 1000) : 0;
  return row.active_seconds + running;
}

const remainingSeconds = (row, now) => Math.max(0, Math.round(row.planned_duration_minutes * 60 - activeSeconds(row, now)));

function sessionRecord(row) {
  return {
    id: row.id,
    task_id: row.task_id,
    step_id: row.step_id,
    status: row.status,
    planned_duration_minutes: row.planned_duration_minutes,
    started_at: row.started_at,
    ended_at: row.ended_at,
  };
}

function topSteps(db, taskId) {
  return db.prepare("SELECT * FROM task_steps WHERE task_id = ? AND parent_step_id IS NULL ORDER BY position, rowid").all(taskId);
}

export function register(router, app) {
  const { db } = app;

  const ownedSession = (userId, id) => ownedRow(db, "focus_sessions", userId, id, "focus_session_not_found");
  const openSession = (userId) =>
    db.prepare("SELECT * FROM focus_sessions WHERE user_id = ? AND status IN ('active', 'paused') ORDER BY started_at DESC, rowid DESC LIMIT 1").get(userId);
  const setStatus = (row, status, now = Date.now()) => {
    const stamp = new Date(now).toISOString();
    const patch = {
      status,
      active_seconds: activeSeconds(row, now),
      resumed_at: status === "active" ? stamp : null,
      ended_at: OPEN.includes(status) ? null : stamp,
    };
    db.prepare(
      "UPDATE focus_sessions SET status = @status, active_seconds = @active_seconds, resumed_at = @resumed_at, ended_at = @ended_at WHERE id = @id",
    ).run({ ...patch, id: row.id });
    return { ...row, ...patch };
  };
  // The step and task a session is about must be the caller's, and the step must belong to the task.
  const checkTarget = (userId, taskId, stepId) => {
    const task = taskId ? ownedTaskRow(db, userId, taskId) : null;
    if (!stepId) return { task, step: null };
    const step = db.prepare("SELECT s.* FROM task_steps s JOIN tasks t ON t.id = s.task_id WHERE s.id = ? AND t.user_id = ?").get(stepId, userId);
    if (!step || (task && step.task_id !== task.id)) throw new HttpError(404, "step_not_found");
    return { task: task ?? ownedTaskRow(db, userId, step.task_id), step };
  };

  router.get("/focus/sessions/active", (ctx) => {
    const row = openSession(ctx.user.id);
    if (!row) return null;
    const task = row.task_id ? db.prepare("SELECT * FROM tasks WHERE id = ?").get(row.task_id) : null;
    const steps = task ? topSteps(db, task.id) : [];
    const current = row.step_id ? db.prepare("SELECT * FROM task_steps WHERE id = ?").get(row.step_id) : null;
    const index = current ? steps.findIndex((s) => s.id === current.id) : -1;
    const next = steps.find((s, i) => i > index && !s.is_completed) ?? null;
    return {
      session: sessionRecord(row),
      remaining_seconds: remainingSeconds(row),
      task_title: task?.title ?? null,
      current_step_title: current?.title ?? null,
      current_step_estimated_minutes: current?.estimated_minutes ?? null,
      next_step_title: current ? (next?.title ?? null) : null,
      next_step_estimated_minutes: current ? (next?.estimated_minutes ?? null) : null,
    };
  });

  router.post("/focus/sessions", (ctx) => {
    const body = ctx.body ?? {};
    if (!isPlainObject(body)) throw new HttpError(422, "validation_failed");
    const { task, step } = checkTarget(ctx.user.id, optionalId(body, "task_id"), optionalId(body, "step_id"));
    let minutes = body.planned_duration_minutes;
    if (minutes === undefined || minutes === null) minutes = loadPreferences(db, ctx.user, ctx.req).focus_duration_minutes ?? 25;
    else if (!isInt(minutes, 1, 240)) throw invalidField("planned_duration_minutes");
    const id = newId();
    const now = nowIso();
    db.transaction(() => {
      const previous = openSession(ctx.user.id);
      if (previous) setStatus(previous, "interrupted");
      db.prepare(
        `INSERT INTO focus_sessions (id, user_id, task_id, step_id, status, planned_duration_minutes, active_seconds, resumed_at, started_at)
         VALUES (?, ?, ?, ?, 'active', ?, 0, ?, ?)`,
      ).run(id, ctx.user.id, task?.id ?? null, step?.id ?? null, minutes, now, now);
    })();
    return sessionRecord(ownedSession(ctx.user.id, id));
  });

  router.post("/focus/sessions/:id/pause", (ctx) => {
    const row = ownedSession(ctx.user.id, ctx.params.id);
    if (row.status !== "active") throw new HttpError(409, "focus_session_not_active");
    return sessionRecord(setStatus(row, "paused"));
  });

  router.post("/focus/sessions/:id/resume", (ctx) => {
    const row = ownedSession(ctx.user.id, ctx.params.id);
    if (row.status !== "paused") throw new HttpError(409, "focus_session_not_paused");
    return sessionRecord(setStatus(row, "active"));
  });

  router.post("/focus/sessions/:id/end", (ctx) => {
    const row = ownedSession(ctx.user.id, ctx.params.id);
    if (!OPEN.includes(row.status)) throw new HttpError(409, "focus_session_closed");
    const completed = ctx.query.get("completed") !== "false";
    return sessionRecord(setStatus(row, completed ? "completed" : "interrupted"));
  });

  router.post("/focus/steps/complete", (ctx) => {
    const body = ctx.body;
    if (!isPlainObject(body)) throw new HttpError(422, "validation_failed");
    const sessionId = optionalId(body, "focus_session_id");
    const stepId = optionalId(body, "step_id");
    if (!sessionId) throw invalidField("focus_session_id");
    if (!stepId) throw invalidField("step_id");
    const row = ownedSession(ctx.user.id, sessionId);
    if (!OPEN.includes(row.status)) throw new HttpError(409, "focus_session_closed");
    if (!row.task_id) throw invalidField("step_id");
    const { task, step } = checkTarget(ctx.user.id, row.task_id, stepId);
    const result = db.transaction(() => {
      const stamp = nowIso();
      db.prepare("UPDATE task_steps SET is_completed = 1, updated_at = ? WHERE id = ? OR parent_step_id = ?").run(stamp, step.id, step.id);
      setStatus(row, "completed");
      const steps = topSteps(db, task.id);
      const index = steps.findIndex((s) => s.id === step.id);
      const next = steps.find((s, i) => i > index && !s.is_completed) ?? steps.find((s) => !s.is_completed) ?? null;
      if (!next && task.status !== "completed") {
        db.prepare("UPDATE tasks SET status = 'completed', completed_at = COALESCE(completed_at, ?), updated_at = ? WHERE id = ?").run(stamp, stamp, task.id);
      } else {
        touchTask(db, task.id);
      }
      bumpTaskVersion(db, ctx.user.id);
      return { next };
    })();
    return {
      step_id: step.id,
      task_id: task.id,
      task_completed: !result.next,
      celebration_message: null,
      next_step_id: result.next?.id ?? null,
      next_step_title: result.next?.title ?? null,
    };
  });

  router.post("/focus/stuck", (ctx) => {
    const body = ctx.body;
    if (!isPlainObject(body)) throw new HttpError(422, "validation_failed");
    const sessionId = optionalId(body, "focus_session_id");
    if (!sessionId) throw invalidField("focus_session_id");
    if (!STUCK_ACTIONS.includes(body.action)) throw invalidField("action");
    const custom = body.custom_minutes ?? null;
    if (custom !== null && !isInt(custom, 1, 240)) throw invalidField("custom_minutes");
    const row = ownedSession(ctx.user.id, sessionId);
    checkTarget(ctx.user.id, optionalId(body, "task_id"), optionalId(body, "step_id"));
    db.transaction(() => {
      db.prepare("INSERT INTO focus_stuck_events (id, user_id, focus_session_id, action, custom_minutes, created_at) VALUES (?, ?, ?, ?, ?, ?)").run(
        newId(),
        ctx.user.id,
        row.id,
        body.action,
        custom,
        nowIso(),
      );
      if (!OPEN.includes(row.status)) return;
      if (body.action === "retry") {
        // Five more minutes from now: the round is stretched so at least that much is left.
        const needed = Math.ceil((activeSeconds(row) + RETRY_MINUTES * 60) / 60);
        db.prepare("UPDATE focus_sessions SET planned_duration_minutes = MAX(planned_duration_minutes, ?) WHERE id = ?").run(needed, row.id);
        if (row.status === "paused") setStatus(ownedSession(ctx.user.id, row.id), "active");
      } else if (body.action === "pause_reschedule" && row.status === "active") {
        setStatus(row, "paused");
      }
    })();
    return { ok: true, action: body.action };
  });

  router.post("/focus/distractions", (ctx) => {
    const body = ctx.body;
    if (!isPlainObject(body)) throw new HttpError(422, "validation_failed");
    if (typeof body.content !== "string" || !body.content.trim() || body.content.length > MAX_DISTRACTION_CHARS) throw invalidField("content");
    const sessionId = optionalId(body, "focus_session_id");
    if (sessionId) ownedSession(ctx.user.id, sessionId);
    const id = newId();
    db.prepare("INSERT INTO distractions (id, user_id, focus_session_id, content, processed, created_at) VALUES (?, ?, ?, ?, 0, ?)").run(
      id,
      ctx.user.id,
      sessionId,
      body.content.trim(),
      nowIso(),
    );
    return distractionRecord(db.prepare("SELECT * FROM distractions WHERE id = ?").get(id));
  });

  router.get("/focus/distractions", (ctx) => {
    const includeProcessed = ctx.query.get("include_processed") === "true";
    const limit = queryInt(ctx.query, "limit", 50, 200) || 50;
    const offset = queryInt(ctx.query, "offset", 0, 1e9);
    const where = includeProcessed ? "user_id = ?" : "user_id = ? AND processed = 0";
    const total = db.prepare(`SELECT COUNT(*) FROM distractions WHERE ${where}`).pluck().get(ctx.user.id);
    const rows = db.prepare(`SELECT * FROM distractions WHERE ${where} ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?`).all(ctx.user.id, limit, offset);
    return { items: rows.map(distractionRecord), total };
  });

  const ownedDistraction = (ctx) => {
    return ownedRow(db, "distractions", ctx.user.id, ctx.params.id, "distraction_not_found");
  };

  router.post("/focus/distractions/:id/process", (ctx) => {
    const row = ownedDistraction(ctx);
    db.prepare("UPDATE distractions SET processed = 1 WHERE id = ?").run(row.id);
    return distractionRecord({ ...row, processed: 1 });
  });

  router.delete("/focus/distractions/:id", (ctx) => {
    db.prepare("DELETE FROM distractions WHERE id = ?").run(ownedDistraction(ctx).id);
  });
}

function distractionRecord(row) {
  return {
    id: row.id,
    content: row.content,
    focus_session_id: row.focus_session_id,
    is_processed: Boolean(row.processed),
    created_at: row.created_at,
  };
}
