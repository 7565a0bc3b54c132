// Tasks with their steps and substeps: the store shared by the day views, and the single-task endpoints.
import { HttpError, queryInt } from "../lib/http.mjs";
import { nowIso } from "../lib/db.mjs";
import { STORED_STATUSES, bumpTaskVersion, completionFields, insertStep, insertTask, ownedTaskRow, taskRecord, touchTask } from "../lib/tasks.mjs";
import { invalidField } from "../lib/validate.mjs";

export const migrations = [
  {
    id: "tasks-001-tasks-steps",
    sql: `
      CREATE TABLE tasks (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        title TEXT NOT NULL,
        description TEXT,
        status TEXT NOT NULL DEFAULT 'active',
        completed_at TEXT,
        scheduled_at TEXT,
        planned_date TEXT,
        estimated_minutes INTEGER,
        must_do_today INTEGER NOT NULL DEFAULT 0,
        density INTEGER NOT NULL DEFAULT 1,
        mva_step_id TEXT,
        is_recurring INTEGER NOT NULL DEFAULT 0,
        recurrence_cron TEXT,
        next_run_at TEXT,
        task_type TEXT NOT NULL DEFAULT 'action',
        journey_id TEXT,
        journey_title TEXT,
        stage_id TEXT,
        stage_title TEXT,
        latest_record_summary TEXT,
        latest_recorded_at TEXT,
        inbox_item_id TEXT,
        position INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX tasks_user ON tasks(user_id, position);
      CREATE TABLE task_steps (
        id TEXT PRIMARY KEY,
        task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
        parent_step_id TEXT REFERENCES task_steps(id) ON DELETE CASCADE,
        title TEXT NOT NULL,
        description TEXT,
        is_completed INTEGER NOT NULL DEFAULT 0,
        is_mva INTEGER NOT NULL DEFAULT 0,
        estimated_minutes INTEGER,
        min_density INTEGER NOT NULL DEFAULT 0,
        position INTEGER NOT NULL DEFAULT 0,
        ai_quick_actions TEXT,
        ai_running INTEGER NOT NULL DEFAULT 0,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX task_steps_task ON task_steps(task_id, parent_step_id, position);
      CREATE TABLE task_user_state (
        user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
        version INTEGER NOT NULL DEFAULT 0
      );
    `,
  },
  {
    // When the user's tasks last changed (ms, strictly rising), and the zone of their latest day view.
    id: "tasks-002-change-time-and-zone",
    sql: `
      ALTER TABLE task_user_state ADD COLUMN changed_at INTEGER NOT NULL DEFAULT 0;
      ALTER TABLE task_user_state ADD COLUMN time_zone TEXT;
    `,
  },
];

const isInt = (v, min, max) => Number.isInteger(v) && v >= min && v <= max;
const isInstant = (v) => typeof v === "string" && !Number.isNaN(Date.parse(v));

function checkTitle(value) {
  if (typeof value !== "string" || !value.trim()) throw invalidField("title");
  return value;
}

// The fields a PATCH may set, each checked for its type.
function taskPatch(body) {
  const patch = {};
  if (body === null || typeof body !== "object" || Array.isArray(body)) throw new HttpError(422, "validation_failed");
  if ("title" in body) patch.title = checkTitle(body.title);
  if ("status" in body) {
    if (!STORED_STATUSES.includes(body.status)) throw invalidField("status");
    patch.status = body.status;
  }
  if ("density" in body) {
    if (!isInt(body.density, 0, 2)) throw invalidField("density");
    patch.density = body.density;
  }
  if ("scheduled_at" in body) {
    if (body.scheduled_at !== null && !isInstant(body.scheduled_at)) throw invalidField("scheduled_at");
    patch.scheduled_at = body.scheduled_at === null ? null : new Date(body.scheduled_at).toISOString();
  }
  if ("is_recurring" in body) {
    if (typeof body.is_recurring !== "boolean") throw invalidField("is_recurring");
    patch.is_recurring = body.is_recurring ? 1 : 0;
  }
  if ("recurrence_cron" in body) {
    if (body.recurrence_cron !== null && (typeof body.recurrence_cron !== "string" || body.recurrence_cron.trim().split(/\s+/).length !== 5)) {
      throw invalidField("recurrence_cron");
    }
    patch.recurrence_cron = body.recurrence_cron;
  }
  if ("must_do_today" in body) {
    if (typeof body.must_do_today !== "boolean") throw invalidField("must_do_today");
    patch.must_do_today = body.must_do_today ? 1 : 0;
  }
  if ("estimated_minutes" in body) {
    if (body.estimated_minutes !== null && !isInt(body.estimated_minutes, 0, 100000)) throw invalidField("estimated_minutes");
    patch.estimated_minutes = body.estimated_minutes;
  }
  return patch;
}

const likePattern = (text) => `%${text.replace(/[\\%_]/g, (c) => `\\${c}`)}%`;

export function register(router, app) {
  const { db } = app;
  const record = (row) => taskRecord(db, row);

  router.post("/tasks", (ctx) => {
    const body = ctx.body ?? {};
    const title = checkTitle(body.title);
    const density = body.density ?? 1;
    if (!isInt(density, 0, 2)) throw invalidField("density");
    const id = db.transaction(() => {
      const created = insertTask(db, ctx.user.id, {
        title,
        density,
        status: "active",
        description: typeof body.description === "string" ? body.description : null,
      });
      bumpTaskVersion(db, ctx.user.id);
      return created;
    })();
    return record(ownedTaskRow(db, ctx.user.id, id));
  });

  router.get("/tasks", (ctx) => {
    const status = ctx.query.get("status");
    if (status !== null && !STORED_STATUSES.includes(status)) throw invalidField("status");
    const limit = queryInt(ctx.query, "limit", 20, 200) || 20;
    const offset = queryInt(ctx.query, "offset", 0, 1e9);
    const where = status ? "user_id = ? AND status = ?" : "user_id = ?";
    const args = status ? [ctx.user.id, status] : [ctx.user.id];
    const total = db
      .prepare(`SELECT COUNT(*) FROM tasks WHERE ${where}`)
      .pluck()
      .get(...args);
    const rows = db.prepare(`SELECT * FROM tasks WHERE ${where} ORDER BY updated_at DESC, id LIMIT ? OFFSET ?`).all(...args, limit, offset);
    return { tasks: rows.map(record), total };
  });

  router.get("/tasks/search", (ctx) => {
    const q = (ctx.query.get("q") ?? "").trim();
    const statuses = ctx.query.getAll("status");
    if (statuses.some((s) => !STORED_STATUSES.includes(s))) throw invalidField("status");
    const limit = queryInt(ctx.query, "limit", 20, 200) || 20;
    const offset = queryInt(ctx.query, "offset", 0, 1e9);
    const clauses = ["user_id = ?"];
    const args = [ctx.user.id];
    if (q) {
      clauses.push("(title LIKE ? ESCAPE '\\' OR IFNULL(description, '') LIKE ? ESCAPE '\\')");
      args.push(likePattern(q), likePattern(q));
    }
    if (statuses.length) {
      clauses.push(`status IN (${statuses.map(() => "?").join(", ")})`);
      args.push(...statuses);
    }
    const where = clauses.join(" AND ");
    const total = db
      .prepare(`SELECT COUNT(*) FROM tasks WHERE ${where}`)
      .pluck()
      .get(...args);
    const rows = db.prepare(`SELECT * FROM tasks WHERE ${where} ORDER BY updated_at DESC, id LIMIT ? OFFSET ?`).all(...args, limit, offset);
    return { results: rows.map((row) => ({ task: record(row), score: 1 })), total };
  });

  router.get("/tasks/:id", (ctx) => record(ownedTaskRow(db, ctx.user.id, ctx.params.id)));

  router.patch("/tasks/:id", (ctx) => {
    const row = ownedTaskRow(db, ctx.user.id, ctx.params.id);
    const patch = taskPatch(ctx.body);
    if (patch.status !== undefined) Object.assign(patch, { completed_at: patch.status === "completed" ? (row.completed_at ?? nowIso()) : null });
    db.transaction(() => {
      const keys = Object.keys(patch);
      if (keys.length) {
        db.prepare(`UPDATE tasks SET ${keys.map((k) => `${k} = @${k}`).join(", ")}, updated_at = @now WHERE id = @id`).run({
          ...patch,
          now: nowIso(),
          id: row.id,
        });
      }
      bumpTaskVersion(db, ctx.user.id);
    })();
    return record(ownedTaskRow(db, ctx.user.id, row.id));
  });

  router.delete("/tasks/:id", (ctx) => {
    const row = ownedTaskRow(db, ctx.user.id, ctx.params.id);
    db.transaction(() => {
      db.prepare("DELETE FROM tasks WHERE id = ?").run(row.id);
      bumpTaskVersion(db, ctx.user.id);
    })();
  });

  router.post("/tasks/:id/complete", (ctx) => {
    const row = ownedTaskRow(db, ctx.user.id, ctx.params.id);
    db.transaction(() => {
      const done = completionFields(row, true);
      db.prepare("UPDATE tasks SET status = ?, completed_at = ?, updated_at = ? WHERE id = ?").run(done.status, done.completed_at, nowIso(), row.id);
      bumpTaskVersion(db, ctx.user.id);
    })();
  });

  router.post("/tasks/:id/snooze", (ctx) => {
    const row = ownedTaskRow(db, ctx.user.id, ctx.params.id);
    const minutes = ctx.body?.snooze_minutes ?? 15;
    if (!isInt(minutes, 1, 7 * 24 * 60)) throw invalidField("snooze_minutes");
    db.transaction(() => {
      const at = new Date(Date.now() + minutes * 60000).toISOString();
      db.prepare("UPDATE tasks SET scheduled_at = ?, status = CASE WHEN status = 'completed' THEN status ELSE 'deferred' END, updated_at = ? WHERE id = ?").run(
        at,
        nowIso(),
        row.id,
      );
      bumpTaskVersion(db, ctx.user.id);
    })();
  });

  const ownedStep = (ctx) => {
    const task = ownedTaskRow(db, ctx.user.id, ctx.params.id);
    const step = db.prepare("SELECT * FROM task_steps WHERE id = ? AND task_id = ?").get(ctx.params.stepId, task.id);
    if (!step) throw new HttpError(404, "step_not_found");
    return { task, step };
  };

  router.post("/tasks/:id/steps", (ctx) => {
    const task = ownedTaskRow(db, ctx.user.id, ctx.params.id);
    const title = checkTitle(ctx.body?.title);
    const minDensity = ctx.body?.min_density ?? 0;
    if (!isInt(minDensity, 0, 2)) throw invalidField("min_density");
    const id = db.transaction(() => {
      const created = insertStep(db, task.id, null, { title, min_density: minDensity });
      touchTask(db, task.id);
      bumpTaskVersion(db, ctx.user.id);
      return created;
    })();
    return record(ownedTaskRow(db, ctx.user.id, task.id)).steps.find((s) => s.id === id);
  });

  router.patch("/tasks/:id/steps/:stepId", (ctx) => {
    const { task, step } = ownedStep(ctx);
    const body = ctx.body ?? {};
    const set = {};
    if ("is_completed" in body) {
      if (typeof body.is_completed !== "boolean") throw invalidField("is_completed");
      set.is_completed = body.is_completed ? 1 : 0;
    }
    if ("title" in body) set.title = checkTitle(body.title);
    if ("description" in body) {
      if (body.description !== null && typeof body.description !== "string") throw invalidField("description");
      set.description = body.description;
    }
    if ("order" in body && !isInt(body.order, 0, 1e6)) throw invalidField("order");
    db.transaction(() => {
      const keys = Object.keys(set);
      if (keys.length)
        db.prepare(`UPDATE task_steps SET ${keys.map((k) => `${k} = @${k}`).join(", ")}, updated_at = @now WHERE id = @id`).run({
          ...set,
          now: nowIso(),
          id: step.id,
        });
      // The order is the step's absolute position: a reorder sends one such write per moved step, all at
      // once, and the result must not depend on the order in which they arrive.
      if ("order" in body) db.prepare("UPDATE task_steps SET position = ? WHERE id = ?").run(body.order, step.id);
      touchTask(db, task.id);
      bumpTaskVersion(db, ctx.user.id);
    })();
  });

  router.post("/tasks/:id/steps/:stepId/toggle", (ctx) => {
    const { task, step } = ownedStep(ctx);
    db.transaction(() => {
      db.prepare("UPDATE task_steps SET is_completed = ?, updated_at = ? WHERE id = ?").run(step.is_completed ? 0 : 1, nowIso(), step.id);
      touchTask(db, task.id);
      bumpTaskVersion(db, ctx.user.id);
    })();
  });

  router.delete("/tasks/:id/steps/:stepId", (ctx) => {
    const { task, step } = ownedStep(ctx);
    db.transaction(() => {
      db.prepare("DELETE FROM task_steps WHERE id = ?").run(step.id);
      // Keep the positions gapless, so they stay equal to the orders the interface reads.
      db.prepare("SELECT id FROM task_steps WHERE task_id = ? AND parent_step_id IS ? ORDER BY position, rowid")
        .pluck()
        .all(task.id, step.parent_step_id)
        .forEach((id, index) => db.prepare("UPDATE task_steps SET position = ? WHERE id = ?").run(index, id));
      touchTask(db, task.id);
      bumpTaskVersion(db, ctx.user.id);
    })();
  });
}
