// Day views of the Today page (today, tomorrow, overdue, the two-day sections) and the batch of tree
// operations that the plain-text mode writes back.
import { HttpError } from "../lib/http.mjs";
import { nowIso } from "../lib/db.mjs";
import { bumpTaskVersion, completionFields, insertStep, insertTask, nextStepPosition, rememberedTimeZone } from "../lib/tasks.mjs";
import { canonicalTimeZone } from "../lib/timezone.mjs";
import { heldByDev } from "../lib/dev-holds.mjs";
import {
  DEFAULT_TIME_ZONE,
  TIME,
  dayRows,
  daySections,
  dayViewTimeZone,
  isDone,
  localDate,
  snapshotStamp,
  taskDay,
  timeZoneOf,
  timelineTask,
  wallClock,
  zonedInstant,
} from "../lib/day.mjs";

const TEMP_TASK = /^tmp-task-[0-9]+$/;
const TEMP_STEP = /^tmp-step-[0-9]+$/;

function invalid(index, reason) {
  return new HttpError(422, "invalid_operation", { index, reason });
}

function applyBatch(db, userId, timeZone, operations, at) {
  const rows = dayRows(db, userId, timeZone, at);
  const bucketDate = { today: rows.todayDate, tomorrow: rows.tomorrowDate };
  const temps = new Map();
  const taskRow = (id) => db.prepare("SELECT * FROM tasks WHERE id = ? AND user_id = ?").get(id, userId);
  const stepRow = (id) => db.prepare("SELECT s.* FROM task_steps s JOIN tasks t ON t.id = s.task_id WHERE s.id = ? AND t.user_id = ?").get(id, userId);
  const resolve = (ref, kind, index, field) => {
    if (typeof ref !== "string" || !ref) throw invalid(index, `${field}_missing`);
    const id = temps.has(ref) ? temps.get(ref) : ref;
    const row = kind === "task" ? taskRow(id) : stepRow(id);
    if (!row) throw invalid(index, `${field}_not_found`);
    return row;
  };
  const optionalStep = (ref, index, field) => (ref === null || ref === undefined ? null : resolve(ref, "step", index, field));
  // The checklist cannot write a task or step without a title (a lone time would read back as the title),
  // so none is stored: the other task endpoints refuse empty titles too.
  const checkTitle = (op, index) => {
    if (typeof op.title !== "string") throw invalid(index, "title");
    if (!op.title.trim()) throw invalid(index, "empty_title");
  };
  const checkDone = (op, index) => {
    if (typeof op.is_completed !== "boolean") throw invalid(index, "is_completed");
  };
  const checkTime = (op, index) => {
    if (op.scheduled_time !== null && op.scheduled_time !== undefined && !TIME.test(op.scheduled_time)) throw invalid(index, "scheduled_time");
  };
  const checkBucket = (op, index) => {
    if (typeof op.bucket !== "string" || !Object.hasOwn(bucketDate, op.bucket)) throw invalid(index, "bucket");
  };
  const newTemp = (op, pattern, id, index) => {
    if (typeof op.client_temp_id !== "string" || !pattern.test(op.client_temp_id) || temps.has(op.client_temp_id)) {
      throw invalid(index, "client_temp_id");
    }
    temps.set(op.client_temp_id, id);
  };
  // The parent step must belong to the task, and a step never hangs below itself.
  const checkParent = (parent, taskId, stepId, index) => {
    if (!parent) return;
    if (parent.task_id !== taskId) throw invalid(index, "parent_step_ref_other_task");
    for (let at = parent; at; at = at.parent_step_id ? stepRow(at.parent_step_id) : null) {
      if (at.id === stepId) throw invalid(index, "parent_step_ref_cycle");
    }
  };
  const dayOfRow = (row) => taskDay(row, timeZone, rows.todayDate);
  const now = nowIso();

  operations.forEach((op, index) => {
    if (op === null || typeof op !== "object") throw invalid(index, "type");
    switch (op.type) {
      case "create_task": {
        checkBucket(op, index);
        checkTitle(op, index);
        checkDone(op, index);
        checkTime(op, index);
        const date = bucketDate[op.bucket];
        const id = insertTask(db, userId, {
          title: op.title,
          status: op.is_completed ? "completed" : "active",
          completed_at: op.is_completed ? now : null,
          planned_date: date,
          scheduled_at: op.scheduled_time ? zonedInstant(date, op.scheduled_time, timeZone) : null,
        });
        newTemp(op, TEMP_TASK, id, index);
        break;
      }
      case "create_step": {
        checkTitle(op, index);
        checkDone(op, index);
        const task = resolve(op.task_ref, "task", index, "task_ref");
        const parent = optionalStep(op.parent_step_ref, index, "parent_step_ref");
        checkParent(parent, task.id, null, index);
        const id = insertStep(db, task.id, parent?.id ?? null, { title: op.title, is_completed: op.is_completed });
        newTemp(op, TEMP_STEP, id, index);
        db.prepare("UPDATE tasks SET updated_at = ? WHERE id = ?").run(now, task.id);
        break;
      }
      case "update_task": {
        checkTitle(op, index);
        checkDone(op, index);
        checkTime(op, index);
        const task = resolve(op.task_ref, "task", index, "task_ref");
        const day = dayOfRow(task);
        const completion = completionFields(task, op.is_completed);
        const scheduledAt = op.scheduled_time ? zonedInstant(day, op.scheduled_time, timeZone) : null;
        db.prepare("UPDATE tasks SET title = ?, status = ?, completed_at = ?, scheduled_at = ?, planned_date = ?, updated_at = ? WHERE id = ?").run(
          op.title,
          completion.status,
          completion.completed_at,
          scheduledAt,
          day,
          now,
          task.id,
        );
        break;
      }
      case "update_step": {
        checkTitle(op, index);
        checkDone(op, index);
        const step = resolve(op.step_ref, "step", index, "step_ref");
        db.prepare("UPDATE task_steps SET title = ?, is_completed = ?, updated_at = ? WHERE id = ?").run(op.title, op.is_completed ? 1 : 0, now, step.id);
        break;
      }
      case "move_step": {
        const step = resolve(op.step_ref, "step", index, "step_ref");
        const task = resolve(op.task_ref, "task", index, "task_ref");
        const parent = optionalStep(op.parent_step_ref, index, "parent_step_ref");
        checkParent(parent, task.id, step.id, index);
        const position = nextStepPosition(db, task.id, parent?.id ?? null);
        db.prepare("UPDATE task_steps SET task_id = ?, parent_step_id = ?, position = ?, updated_at = ? WHERE id = ?").run(
          task.id,
          parent?.id ?? null,
          position,
          now,
          step.id,
        );
        // The step's own substeps travel with it.
        db.prepare(
          `WITH RECURSIVE below(id) AS (SELECT id FROM task_steps WHERE parent_step_id = ?
             UNION ALL SELECT s.id FROM task_steps s JOIN below b ON s.parent_step_id = b.id)
           UPDATE task_steps SET task_id = ? WHERE id IN (SELECT id FROM below)`,
        ).run(step.id, task.id);
        break;
      }
      case "delete_task": {
        const task = resolve(op.task_ref, "task", index, "task_ref");
        db.prepare("DELETE FROM tasks WHERE id = ?").run(task.id);
        break;
      }
      case "delete_step": {
        const step = resolve(op.step_ref, "step", index, "step_ref");
        db.prepare("DELETE FROM task_steps WHERE id = ?").run(step.id);
        break;
      }
      case "reorder_tasks": {
        checkBucket(op, index);
        if (!Array.isArray(op.task_refs)) throw invalid(index, "task_refs");
        const date = bucketDate[op.bucket];
        const listed = op.task_refs.map((ref) => resolve(ref, "task", index, "task_refs"));
        if (new Set(listed.map((t) => t.id)).size !== listed.length) throw invalid(index, "task_refs_repeated");
        listed.forEach((task, position) => {
          // A task listed under the other day moves there, keeping its time of day.
          let scheduledAt = task.scheduled_at;
          if (dayOfRow(task) !== date && scheduledAt) {
            scheduledAt = zonedInstant(date, wallClock(Date.parse(scheduledAt), timeZone).time, timeZone);
          }
          db.prepare("UPDATE tasks SET position = ?, planned_date = ?, scheduled_at = ? WHERE id = ?").run(position, date, scheduledAt, task.id);
        });
        break;
      }
      case "reorder_steps": {
        if (!Array.isArray(op.step_refs)) throw invalid(index, "step_refs");
        const task = resolve(op.task_ref, "task", index, "task_ref");
        const parent = optionalStep(op.parent_step_ref, index, "parent_step_ref");
        checkParent(parent, task.id, null, index);
        const listed = op.step_refs.map((ref) => resolve(ref, "step", index, "step_refs"));
        for (const step of listed) {
          if (step.task_id !== task.id || step.parent_step_id !== (parent?.id ?? null)) throw invalid(index, "step_refs_not_children");
        }
        const others = db
          .prepare("SELECT id FROM task_steps WHERE task_id = ? AND parent_step_id IS ? ORDER BY position, rowid")
          .pluck()
          .all(task.id, parent?.id ?? null)
          .filter((id) => !listed.some((s) => s.id === id));
        [...listed.map((s) => s.id), ...others].forEach((id, position) => db.prepare("UPDATE task_steps SET position = ? WHERE id = ?").run(position, id));
        break;
      }
      default:
        throw invalid(index, "type");
    }
  });

  // The text holds steps and substeps only; a batch that would leave anything deeper is refused whole.
  const tooDeep = db
    .prepare(
      `SELECT COUNT(*) FROM task_steps s JOIN task_steps p ON p.id = s.parent_step_id JOIN tasks t ON t.id = s.task_id
       WHERE p.parent_step_id IS NOT NULL AND t.user_id = ?`,
    )
    .pluck()
    .get(userId);
  if (tooDeep) throw new HttpError(422, "invalid_operation", { reason: "steps_too_deep" });
}

export function register(router, app) {
  const { db } = app;

  router.get("/tasks/day-sections", (ctx) => daySections(db, ctx.user.id, dayViewTimeZone(db, ctx), Date.now()));

  const dayView = (which) => (ctx) => {
    const timeZone = dayViewTimeZone(db, ctx);
    const now = Date.now();
    const rows = dayRows(db, ctx.user.id, timeZone, now);
    const list = rows[which];
    const tasks = list.map((row) => timelineTask(db, row, timeZone, now));
    const view = { date: which === "today" ? rows.todayDate : rows.tomorrowDate, tasks, total: tasks.length };
    if (which === "today") view.current_mva = tasks.find((t) => !t.is_completed && t.focus_step_id) ?? tasks.find((t) => !t.is_completed) ?? null;
    return view;
  };
  router.get("/tasks/today", dayView("today"));
  router.get("/tasks/tomorrow", dayView("tomorrow"));

  // The Today page asks for this list without a zone; days are cut in the zone of the user's own day
  // views, so a task is never before today here and after the start of today there.
  router.get("/tasks/overdue", (ctx) => {
    const named = ctx.query.get("timezone");
    const timeZone = named ? timeZoneOf(ctx.query) : (rememberedTimeZone(db, ctx.user.id) ?? DEFAULT_TIME_ZONE);
    const now = Date.now();
    const startOfToday = zonedInstant(localDate(now, timeZone), "00:00", timeZone);
    const rows = db
      .prepare("SELECT * FROM tasks WHERE user_id = ? AND scheduled_at IS NOT NULL AND scheduled_at < ? ORDER BY scheduled_at, id")
      .all(ctx.user.id, startOfToday)
      .filter((row) => !isDone(row) && row.status !== "archived");
    return { tasks: rows.map((row) => timelineTask(db, row, timeZone, now)), count: rows.length };
  });

  router.post("/tasks/batch-tree-mutate", async (ctx) => {
    await heldByDev(app, ctx, "/tasks/batch-tree-mutate");
    const body = ctx.body ?? {};
    if (typeof body.base_snapshot_at !== "string") throw new HttpError(422, "validation_failed", { field: "base_snapshot_at" });
    const timeZone = canonicalTimeZone(body.timezone);
    if (!timeZone) throw new HttpError(422, "invalid_timezone");
    if (!Array.isArray(body.operations)) throw new HttpError(422, "validation_failed", { field: "operations" });
    const userId = ctx.user.id;
    const now = Date.now();
    const outcome = db.transaction(() => {
      const current = snapshotStamp(db, userId, timeZone, now);
      if (current !== body.base_snapshot_at) return "conflict";
      applyBatch(db, userId, timeZone, body.operations, now);
      bumpTaskVersion(db, userId);
      return "applied";
    })();
    const snapshot = daySections(db, userId, timeZone, now);
    const result = { status: outcome, snapshot, server_snapshot_at: snapshot.server_snapshot_at };
    if (outcome === "conflict") result.conflict = { code: "tasks_changed", message: "Your tasks changed elsewhere since this text was loaded." };
    return result;
  });
}
