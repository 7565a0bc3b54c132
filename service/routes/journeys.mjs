// Journeys: long goals kept as ordered stages whose tasks are action tasks (done once) or check-in tasks
// (recorded again and again). Progress, risk and the due counts are derived from the tasks and their
// records at read time, never stored.
import { HttpError, isPlainObject } from "../lib/http.mjs";
import { nowIso, ownedRow } from "../lib/db.mjs";
import { newId } from "../lib/crypto.mjs";
import { inLocale, requestContentLocale } from "../lib/locale.mjs";
import { bumpTaskVersion, insertTask, ownedTaskRow } from "../lib/tasks.mjs";
import { evaluateAchievements } from "../lib/achievements.mjs";
import { journeyFigures } from "../lib/journey-figures.mjs";
import { invalidField } from "../lib/validate.mjs";

export const migrations = [
  {
    id: "journeys-001-journeys-stages-records",
    sql: `
      CREATE TABLE journeys (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        title TEXT NOT NULL,
        description TEXT,
        target_outcome TEXT,
        target_end_at TEXT,
        category TEXT,
        status TEXT NOT NULL DEFAULT 'active',
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX journeys_user ON journeys(user_id, created_at);
      CREATE TABLE journey_stages (
        id TEXT PRIMARY KEY,
        journey_id TEXT NOT NULL REFERENCES journeys(id) ON DELETE CASCADE,
        title TEXT NOT NULL,
        description TEXT,
        target_outcome TEXT,
        target_end_at TEXT,
        status TEXT NOT NULL DEFAULT 'upcoming',
        order_index INTEGER NOT NULL,
        created_at TEXT NOT NULL
      );
      CREATE INDEX journey_stages_journey ON journey_stages(journey_id, order_index);
      CREATE TABLE task_records (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
        result_status TEXT NOT NULL,
        numeric_value REAL,
        text_value TEXT,
        created_at TEXT NOT NULL
      );
      CREATE INDEX task_records_task ON task_records(task_id, created_at);
      CREATE INDEX task_records_user ON task_records(user_id, created_at);
    `,
  },
];

const CATEGORIES = ["fitness", "learning", "work", "life"];
const JOURNEY_STATUSES = ["active", "paused"];
const STAGE_STATUSES = ["active", "paused", "completed"];
const RESULTS = ["completed", "partial", "skipped"];
const TASK_TYPES = ["action", "checkin"];
const MAX_TITLE = 200;
const MAX_TEXT = 4000;
const MAX_STAGES = 100;
const MAX_RECORD_PAGE = 100;

function text(body, key, { required = false, max = MAX_TEXT } = {}) {
  const value = body[key];
  if (value === undefined || value === null) {
    if (required) throw invalidField(key);
    return null;
  }
  if (typeof value !== "string" || value.length > max) throw invalidField(key);
  const trimmed = value.trim();
  if (required && !trimmed) throw invalidField(key);
  return trimmed || null;
}

// A date-time as the interface sends it: ISO with a zone, or a local "YYYY-MM-DDTHH:MM" kept as entered.
function dateTime(body, key) {
  const value = text(body, key, { max: 40 });
  if (value === null) return null;
  if (!/^\d{4}-\d{2}-\d{2}(T\d{2}:\d{2}(:\d{2}(\.\d+)?)?(Z|[+-]\d{2}:\d{2})?)?$/.test(value) || Number.isNaN(Date.parse(value))) {
    throw invalidField(key);
  }
  return value;
}

const objectBody = (ctx) => {
  if (!isPlainObject(ctx.body)) throw new HttpError(422, "validation_failed", { field: "body" });
  return ctx.body;
};

export function ownedJourneyRow(db, userId, id) {
  return ownedRow(db, "journeys", userId, id, "journey_not_found");
}

function ownedStageRow(db, userId, stageId) {
  const row = db.prepare("SELECT s.* FROM journey_stages s JOIN journeys j ON j.id = s.journey_id WHERE s.id = ? AND j.user_id = ?").get(stageId, userId);
  if (!row) throw new HttpError(404, "stage_not_found");
  return row;
}

function stageRows(db, journeyId) {
  return db.prepare("SELECT * FROM journey_stages WHERE journey_id = ? ORDER BY order_index, rowid").all(journeyId);
}

function currentStage(stages) {
  return stages.find((s) => s.status === "active") ?? stages.find((s) => s.status !== "completed") ?? null;
}

function summaryRecord(db, row) {
  const figures = journeyFigures(db, row);
  const stage = currentStage(stageRows(db, row.id));
  return {
    id: row.id,
    title: row.title,
    description: row.description,
    target_outcome: row.target_outcome,
    category: row.category,
    status: row.status,
    current_stage: stage ? { title: stage.title } : null,
    progress_percent: figures.progress_percent,
    pending_task_count: figures.pending_task_count,
    pending_checkin_count: figures.pending_checkin_count,
    risk_level: figures.risk_level,
    latest_recorded_at: figures.latest_recorded_at,
  };
}

function journeyRecord(db, row) {
  const figures = journeyFigures(db, row);
  const stages = stageRows(db, row.id).map((stage) => ({
    id: stage.id,
    title: stage.title,
    description: stage.description,
    target_outcome: stage.target_outcome,
    target_end_at: stage.target_end_at,
    status: stage.status,
    order_index: stage.order_index,
    tasks: db
      .prepare("SELECT * FROM tasks WHERE stage_id = ? AND user_id = ? ORDER BY position, rowid")
      .all(stage.id, row.user_id)
      .map((task) => ({
        id: task.id,
        title: task.title,
        description: task.description,
        task_type: task.task_type,
        status: task.status,
        must_do_today: Boolean(task.must_do_today),
        scheduled_at: task.scheduled_at,
        latest_record_summary: task.latest_record_summary,
      })),
  }));
  return {
    id: row.id,
    title: row.title,
    description: row.description,
    target_outcome: row.target_outcome,
    target_end_at: row.target_end_at,
    category: row.category,
    status: row.status,
    progress_percent: figures.progress_percent,
    stages,
  };
}

const INITIAL_STAGE = {
  "en-US": { title: "Launch stage", outcome: "Show up a few times a week with the smallest possible start." },
  "zh-CN": { title: "启动阶段", outcome: "每周出现几次，用最小的一步开始。" },
};

function insertStage(db, journeyId, fields) {
  const count = db.prepare("SELECT COUNT(*) FROM journey_stages WHERE journey_id = ?").pluck().get(journeyId);
  if (count >= MAX_STAGES) throw new HttpError(422, "too_many_stages");
  const id = newId();
  db.prepare(
    `INSERT INTO journey_stages (id, journey_id, title, description, target_outcome, target_end_at, status, order_index, created_at)
     VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)`,
  ).run(id, journeyId, fields.title, fields.description, fields.target_outcome, fields.target_end_at, fields.status, count, nowIso());
  return id;
}

// A short line describing a record, kept on its task for the lists.
function recordSummary(result, numeric, note) {
  const parts = [result];
  if (numeric !== null) parts.push(String(numeric));
  if (note) parts.push(note.length > 120 ? `${note.slice(0, 120)}…` : note);
  return parts.join(" · ");
}

export function register(router, app) {
  const { db } = app;

  router.get("/journeys", (ctx) => {
    const rows = db.prepare("SELECT * FROM journeys WHERE user_id = ? AND status != 'archived' ORDER BY created_at DESC").all(ctx.user.id);
    const journeys = rows.map((row) => summaryRecord(db, row));
    return {
      journeys,
      stats: {
        active_count: journeys.filter((j) => j.status === "active").length,
        risk_count: journeys.filter((j) => j.status === "active" && j.risk_level === "high").length,
        pending_checkin_count: journeys.reduce((sum, j) => sum + j.pending_checkin_count, 0),
        paused_count: journeys.filter((j) => j.status === "paused").length,
      },
    };
  });

  router.post("/journeys", (ctx) => {
    const body = objectBody(ctx);
    const title = text(body, "title", { required: true, max: MAX_TITLE });
    const category = body.category ?? null;
    if (category !== null && !CATEGORIES.includes(category)) throw invalidField("category");
    if (body.generate_initial_stage !== undefined && typeof body.generate_initial_stage !== "boolean") throw invalidField("generate_initial_stage");
    const now = nowIso();
    const id = newId();
    db.transaction(() => {
      db.prepare(
        `INSERT INTO journeys (id, user_id, title, description, target_outcome, target_end_at, category, status, created_at, updated_at)
         VALUES (?, ?, ?, ?, ?, ?, ?, 'active', ?, ?)`,
      ).run(id, ctx.user.id, title, text(body, "description"), text(body, "target_outcome"), dateTime(body, "target_end_at"), category, now, now);
      if (body.generate_initial_stage) {
        const words = inLocale(INITIAL_STAGE, requestContentLocale(ctx.req));
        insertStage(db, id, { title: words.title, description: null, target_outcome: words.outcome, target_end_at: null, status: "active" });
      }
    })();
    return journeyRecord(db, ownedJourneyRow(db, ctx.user.id, id));
  });

  router.get("/journeys/:id", (ctx) => journeyRecord(db, ownedJourneyRow(db, ctx.user.id, ctx.params.id)));

  router.patch("/journeys/:id", (ctx) => {
    const row = ownedJourneyRow(db, ctx.user.id, ctx.params.id);
    const body = objectBody(ctx);
    const next = { ...row };
    if ("title" in body) next.title = text(body, "title", { required: true, max: MAX_TITLE });
    if ("description" in body) next.description = text(body, "description");
    if ("target_outcome" in body) next.target_outcome = text(body, "target_outcome");
    if ("target_end_at" in body) next.target_end_at = dateTime(body, "target_end_at");
    db.prepare("UPDATE journeys SET title = ?, description = ?, target_outcome = ?, target_end_at = ?, updated_at = ? WHERE id = ?").run(
      next.title,
      next.description,
      next.target_outcome,
      next.target_end_at,
      nowIso(),
      row.id,
    );
    if (next.title !== row.title) db.prepare("UPDATE tasks SET journey_title = ? WHERE journey_id = ?").run(next.title, row.id);
    return journeyRecord(db, ownedJourneyRow(db, ctx.user.id, row.id));
  });

  router.post("/journeys/:id/status", (ctx) => {
    const row = ownedJourneyRow(db, ctx.user.id, ctx.params.id);
    const status = objectBody(ctx).status;
    if (!JOURNEY_STATUSES.includes(status)) throw invalidField("status");
    db.prepare("UPDATE journeys SET status = ?, updated_at = ? WHERE id = ?").run(status, nowIso(), row.id);
    return summaryRecord(db, ownedJourneyRow(db, ctx.user.id, row.id));
  });

  router.post("/journeys/:id/stages", (ctx) => {
    const row = ownedJourneyRow(db, ctx.user.id, ctx.params.id);
    const body = objectBody(ctx);
    const fields = {
      title: text(body, "title", { required: true, max: MAX_TITLE }),
      description: text(body, "description"),
      target_outcome: text(body, "target_outcome"),
      target_end_at: dateTime(body, "target_end_at"),
    };
    // The first stage of a journey is the one in force; later ones wait their turn.
    const hasActive = db.prepare("SELECT 1 FROM journey_stages WHERE journey_id = ? AND status = 'active'").get(row.id);
    const id = insertStage(db, row.id, { ...fields, status: hasActive ? "upcoming" : "active" });
    return { id };
  });

  router.patch("/journeys/stages/:stageId", (ctx) => {
    const stage = ownedStageRow(db, ctx.user.id, ctx.params.stageId);
    const body = objectBody(ctx);
    const next = { ...stage };
    if ("status" in body) {
      if (!STAGE_STATUSES.includes(body.status)) throw invalidField("status");
      next.status = body.status;
    }
    if ("title" in body) next.title = text(body, "title", { required: true, max: MAX_TITLE });
    if ("description" in body) next.description = text(body, "description");
    if ("target_outcome" in body) next.target_outcome = text(body, "target_outcome");
    if ("target_end_at" in body) next.target_end_at = dateTime(body, "target_end_at");
    db.transaction(() => {
      // One stage is in force at a time: setting one active leaves the other active one waiting.
      if (next.status === "active" && stage.status !== "active") {
        db.prepare("UPDATE journey_stages SET status = 'paused' WHERE journey_id = ? AND status = 'active'").run(stage.journey_id);
      }
      db.prepare("UPDATE journey_stages SET title = ?, description = ?, target_outcome = ?, target_end_at = ?, status = ? WHERE id = ?").run(
        next.title,
        next.description,
        next.target_outcome,
        next.target_end_at,
        next.status,
        stage.id,
      );
      if (next.title !== stage.title) db.prepare("UPDATE tasks SET stage_title = ? WHERE stage_id = ?").run(next.title, stage.id);
    })();
    return { id: stage.id };
  });

  router.post("/journeys/stages/:stageId/tasks", (ctx) => {
    const stage = ownedStageRow(db, ctx.user.id, ctx.params.stageId);
    const journey = ownedJourneyRow(db, ctx.user.id, stage.journey_id);
    const body = objectBody(ctx);
    const title = text(body, "title", { required: true, max: MAX_TITLE });
    const taskType = body.task_type ?? "action";
    if (!TASK_TYPES.includes(taskType)) throw invalidField("task_type");
    const minutes = body.estimated_minutes ?? null;
    if (minutes !== null && !(Number.isInteger(minutes) && minutes > 0 && minutes <= 1440)) throw invalidField("estimated_minutes");
    if (body.must_do_today !== undefined && typeof body.must_do_today !== "boolean") throw invalidField("must_do_today");
    const scheduledAt = dateTime(body, "scheduled_at");
    let id;
    db.transaction(() => {
      id = insertTask(db, ctx.user.id, {
        title,
        description: text(body, "description"),
        estimated_minutes: minutes,
        scheduled_at: scheduledAt,
      });
      db.prepare(`UPDATE tasks SET task_type = ?, must_do_today = ?, journey_id = ?, journey_title = ?, stage_id = ?, stage_title = ? WHERE id = ?`).run(
        taskType,
        body.must_do_today ? 1 : 0,
        journey.id,
        journey.title,
        stage.id,
        stage.title,
        id,
      );
      bumpTaskVersion(db, ctx.user.id);
    })();
    return { id, title, task_type: taskType };
  });

  router.get("/tasks/:id/records", (ctx) => {
    const task = ownedTaskRow(db, ctx.user.id, ctx.params.id);
    const raw = ctx.query.get("limit");
    const limit = raw === null ? 20 : Number(raw);
    if (!Number.isInteger(limit) || limit < 1 || limit > MAX_RECORD_PAGE) throw invalidField("limit");
    return db
      .prepare(
        "SELECT id, result_status, numeric_value, text_value, created_at FROM task_records WHERE task_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?",
      )
      .all(task.id, limit);
  });

  router.post("/tasks/:id/records", (ctx) => {
    const task = ownedTaskRow(db, ctx.user.id, ctx.params.id);
    const body = objectBody(ctx);
    if (!RESULTS.includes(body.result_status)) throw invalidField("result_status");
    const numeric = body.numeric_value ?? null;
    if (numeric !== null && !(typeof numeric === "number" && Number.isFinite(numeric))) throw invalidField("numeric_value");
    const note = text(body, "text_value");
    const id = newId();
    const now = nowIso();
    db.transaction(() => {
      db.prepare("INSERT INTO task_records (id, user_id, task_id, result_status, numeric_value, text_value, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)").run(
        id,
        ctx.user.id,
        task.id,
        body.result_status,
        numeric,
        note,
        now,
      );
      db.prepare("UPDATE tasks SET latest_record_summary = ?, latest_recorded_at = ?, updated_at = ? WHERE id = ?").run(
        recordSummary(body.result_status, numeric, note),
        now,
        now,
        task.id,
      );
      bumpTaskVersion(db, ctx.user.id);
    })();
    evaluateAchievements(app, ctx.user.id, requestContentLocale(ctx.req));
    return { id, result_status: body.result_status, numeric_value: numeric, text_value: note, created_at: now };
  });
}
