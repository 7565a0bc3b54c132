// Arranging the day: a dry run proposes new times for overdue tasks (reschedule) or for today's open tasks
// (optimize); a confirmed call writes the times the user accepted. Proposals are deterministic: tasks are
// laid one after another from the next quarter hour, each for its estimate and a short break.
import { HttpError, isPlainObject } from "../lib/http.mjs";
import { nowIso } from "../lib/db.mjs";
import { bumpTaskVersion } from "./tasks.mjs";
import { addDays, dayRows, isDone, localDate, timeZoneOf, timelineTask, wallClock, zonedInstant } from "./tasks-day.mjs";

const IDS_MAX = 200;
const DEFAULT_MINUTES = 30;
const BREAK_MINUTES = 10;
const QUARTER = 15 * 60 * 1000;
const DAY_START = "09:00";
const DAY_END_HOUR = 22;

const fail = (field) => new HttpError(422, "validation_failed", { field });

// Start times for the rows in order: from the next quarter hour (never before 09:00 local), a task that
// would start at 22:00 or later moves to 09:00 of the following day.
function layOut(rows, timeZone, now) {
  let at = Math.ceil((now + 1) / QUARTER) * QUARTER;
  const startOf = (date) => Date.parse(zonedInstant(date, DAY_START, timeZone));
  at = Math.max(at, startOf(localDate(now, timeZone)));
  const planned = new Map();
  for (const row of rows) {
    const hour = Number(wallClock(at, timeZone).time.slice(0, 2));
    if (hour >= DAY_END_HOUR) at = startOf(addDays(localDate(at, timeZone), 1));
    planned.set(row.id, new Date(at).toISOString());
    const minutes = Math.min(Math.max(row.estimated_minutes ?? DEFAULT_MINUTES, 5), 240);
    at = Math.ceil((at + (minutes + BREAK_MINUTES) * 60 * 1000) / QUARTER) * QUARTER;
  }
  return planned;
}

const mustDoFirst = (rows) => [...rows.filter((r) => r.must_do_today), ...rows.filter((r) => !r.must_do_today)];

function checkIds(value, field) {
  if (!Array.isArray(value) || value.length > IDS_MAX || value.some((id) => typeof id !== "string" || !id || id.length > 100)) {
    throw fail(field);
  }
  return [...new Set(value)];
}

function ownedRows(db, userId, ids) {
  const get = db.prepare("SELECT * FROM tasks WHERE id = ? AND user_id = ?");
  return ids.map((id) => {
    const row = get.get(id, userId);
    if (!row) throw new HttpError(404, "task_not_found");
    return row;
  });
}

function checkConfirmed(value) {
  if (!Array.isArray(value) || value.length === 0 || value.length > IDS_MAX) throw fail("confirmed_tasks");
  const seen = new Set();
  return value.map((entry) => {
    if (!isPlainObject(entry) || typeof entry.id !== "string" || !entry.id || entry.id.length > 100) throw fail("confirmed_tasks");
    const ms = typeof entry.scheduled_at === "string" && entry.scheduled_at.length <= 40 ? Date.parse(entry.scheduled_at) : NaN;
    if (!Number.isFinite(ms) || seen.has(entry.id)) throw fail("confirmed_tasks");
    seen.add(entry.id);
    return { id: entry.id, scheduled_at: new Date(ms).toISOString() };
  });
}

function preview(db, rows, timeZone, now) {
  const planned = layOut(rows, timeZone, now);
  return rows.map((row) => timelineTask(db, { ...row, scheduled_at: planned.get(row.id) }, timeZone, now));
}

function apply(db, userId, confirmed, timeZone, now) {
  const rows = db.transaction(() => {
    const owned = ownedRows(db, userId, confirmed.map((c) => c.id));
    const update = db.prepare("UPDATE tasks SET scheduled_at = ?, planned_date = ?, updated_at = ? WHERE id = ?");
    const stamp = nowIso();
    for (const entry of confirmed) update.run(entry.scheduled_at, localDate(Date.parse(entry.scheduled_at), timeZone), stamp, entry.id);
    bumpTaskVersion(db, userId);
    return owned.map((row) => db.prepare("SELECT * FROM tasks WHERE id = ?").get(row.id));
  })();
  return {
    message: `Updated the times of ${rows.length} tasks.`,
    suggestions: null,
    preview_tasks: rows.map((row) => timelineTask(db, row, timeZone, now)),
  };
}

const startText = (tasks, timeZone) => (tasks.length ? wallClock(Date.parse(tasks[0].scheduled_at), timeZone).time : null);

export function register(router, app) {
  const { db } = app;

  router.post("/tasks/reschedule", (ctx) => {
    const timeZone = timeZoneOf(ctx.query);
    const body = ctx.body ?? {};
    if (!isPlainObject(body)) throw fail("body");
    const userId = ctx.user.id;
    const now = Date.now();
    if (body.dry_run !== true) return apply(db, userId, checkConfirmed(body.confirmed_tasks), timeZone, now);

    const startOfToday = Date.parse(zonedInstant(localDate(now, timeZone), "00:00", timeZone));
    let overdue;
    if (body.task_ids === undefined || body.task_ids === null) {
      overdue = db
        .prepare("SELECT * FROM tasks WHERE user_id = ? AND scheduled_at IS NOT NULL AND status != 'archived' ORDER BY scheduled_at, id")
        .all(userId)
        .filter((row) => Date.parse(row.scheduled_at) < startOfToday);
    } else {
      overdue = ownedRows(db, userId, checkIds(body.task_ids, "task_ids"));
    }
    overdue = overdue.filter((row) => !isDone(row) && row.status !== "archived");
    let rows = mustDoFirst(overdue);
    if (body.include_today_tasks === true) {
      const listed = new Set(rows.map((r) => r.id));
      rows = [...rows, ...dayRows(db, userId, timeZone, now).today.filter((r) => !isDone(r) && !listed.has(r.id))];
    }
    const tasks = preview(db, rows, timeZone, now);
    const start = startText(tasks, timeZone);
    return {
      message: start ? `Proposed new times for ${tasks.length} tasks, starting at ${start}.` : "There are no open tasks to reschedule.",
      suggestions: null,
      preview_tasks: tasks,
    };
  });

  router.post("/tasks/optimize", (ctx) => {
    const timeZone = timeZoneOf(ctx.query);
    const body = ctx.body ?? {};
    if (!isPlainObject(body)) throw fail("body");
    const userId = ctx.user.id;
    const now = Date.now();
    if (body.dry_run !== true) return apply(db, userId, checkConfirmed(body.confirmed_tasks), timeZone, now);

    const open = dayRows(db, userId, timeZone, now).today.filter((r) => !isDone(r));
    const must = open.filter((r) => r.must_do_today);
    const quick = open.filter((r) => !r.must_do_today && (r.estimated_minutes ?? DEFAULT_MINUTES) <= 15);
    const rest = open.filter((r) => !r.must_do_today && (r.estimated_minutes ?? DEFAULT_MINUTES) > 15);
    const tasks = preview(db, [...must, ...quick, ...rest], timeZone, now);
    const suggestions = [];
    if (must.length) suggestions.push("Start with the must-do tasks while your energy is fresh.");
    if (quick.length) suggestions.push("Quick tasks come early to build momentum.");
    if (tasks.length > 1) suggestions.push(`Each task is followed by a ${BREAK_MINUTES}-minute break.`);
    const start = startText(tasks, timeZone);
    return {
      message: start ? `A calmer order for ${tasks.length} tasks, starting at ${start}.` : "There are no open tasks to optimize today.",
      suggestions: suggestions.length ? suggestions : null,
      preview_tasks: tasks,
    };
  });
}
