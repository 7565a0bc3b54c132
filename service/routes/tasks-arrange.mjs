// Arranging the day: a dry run proposes new times for overdue tasks (reschedule) or for today's open tasks
// (optimize); a confirmed call writes the times the user accepted. Proposals are deterministic: tasks are
// laid one after another from the next quarter hour, each for its estimate and a short break.
import { HttpError, isPlainObject } from "../lib/http.mjs";
import { inLocale, requestContentLocale } from "../lib/locale.mjs";
import { nowIso } from "../lib/db.mjs";
import { bumpTaskVersion } from "../lib/tasks.mjs";
import { addDays, dayRows, isDone, localDate, timeZoneOf, timelineTask, wallClock, zonedInstant } from "../lib/day.mjs";
import { invalidField } from "../lib/validate.mjs";

const IDS_MAX = 200;
const DEFAULT_MINUTES = 30;
const BREAK_MINUTES = 10;
const QUARTER = 15 * 60 * 1000;
const DAY_START = "09:00";
const DAY_END_HOUR = 22;

// The texts the proposals carry, in the caller's content locale (Chinese or English).
const TEXTS = {
  "en-US": {
    applied: (n) => `Updated the times of ${n} tasks.`,
    rescheduled: (n, at) => `Proposed new times for ${n} tasks, starting at ${at}.`,
    nothingToReschedule: "There are no open tasks to reschedule.",
    optimized: (n, at) => `A calmer order for ${n} tasks, starting at ${at}.`,
    nothingToOptimize: "There are no open tasks to optimize today.",
    mustDo: "Start with the must-do tasks while your energy is fresh.",
    quick: "Quick tasks come early to build momentum.",
    breaks: (m) => `Each task is followed by a ${m}-minute break.`,
  },
  "zh-CN": {
    applied: (n) => `已更新 ${n} 个任务的时间。`,
    rescheduled: (n, at) => `为 ${n} 个任务安排了新时间，从 ${at} 开始。`,
    nothingToReschedule: "没有需要重新安排的未完成任务。",
    optimized: (n, at) => `为 ${n} 个任务排出更从容的顺序，从 ${at} 开始。`,
    nothingToOptimize: "今天没有需要优化的未完成任务。",
    mustDo: "趁精力充沛，先做今天必须完成的任务。",
    quick: "先做几件快速的小事，找到节奏。",
    breaks: (m) => `每个任务之后休息 ${m} 分钟。`,
  },
};
const textsFor = (req) => inLocale(TEXTS, requestContentLocale(req));

// Start times for the rows in order: from the next quarter hour, never before 09:00 local of that day
// (so never in the small hours either); a task that would start at 22:00 or later moves to 09:00 of the
// following day.
function layOut(rows, timeZone, now) {
  let at = Math.ceil((now + 1) / QUARTER) * QUARTER;
  const startOf = (date) => Date.parse(zonedInstant(date, DAY_START, timeZone));
  const planned = new Map();
  for (const row of rows) {
    at = Math.max(at, startOf(localDate(at, timeZone)));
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
    throw invalidField(field);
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
  if (!Array.isArray(value) || value.length === 0 || value.length > IDS_MAX) throw invalidField("confirmed_tasks");
  const seen = new Set();
  return value.map((entry) => {
    if (!isPlainObject(entry) || typeof entry.id !== "string" || !entry.id || entry.id.length > 100) throw invalidField("confirmed_tasks");
    const ms = typeof entry.scheduled_at === "string" && entry.scheduled_at.length <= 40 ? Date.parse(entry.scheduled_at) : NaN;
    if (!Number.isFinite(ms) || seen.has(entry.id)) throw invalidField("confirmed_tasks");
    seen.add(entry.id);
    return { id: entry.id, scheduled_at: new Date(ms).toISOString() };
  });
}

function preview(db, rows, timeZone, now) {
  const planned = layOut(rows, timeZone, now);
  return rows.map((row) => timelineTask(db, { ...row, scheduled_at: planned.get(row.id) }, timeZone, now));
}

function apply(db, userId, confirmed, timeZone, now, texts) {
  const rows = db.transaction(() => {
    const owned = ownedRows(
      db,
      userId,
      confirmed.map((c) => c.id),
    );
    const update = db.prepare("UPDATE tasks SET scheduled_at = ?, planned_date = ?, updated_at = ? WHERE id = ?");
    const stamp = nowIso();
    for (const entry of confirmed) update.run(entry.scheduled_at, localDate(Date.parse(entry.scheduled_at), timeZone), stamp, entry.id);
    bumpTaskVersion(db, userId);
    return owned.map((row) => db.prepare("SELECT * FROM tasks WHERE id = ?").get(row.id));
  })();
  return {
    message: texts.applied(rows.length),
    suggestions: null,
    preview_tasks: rows.map((row) => timelineTask(db, row, timeZone, now)),
  };
}

const startText = (tasks, timeZone) => (tasks.length ? wallClock(Date.parse(tasks[0].scheduled_at), timeZone).time : null);

export function register(router, app) {
  const { db } = app;

  // Both arrangements: without dry_run they apply the order the user confirmed; with it, `propose`
  // answers a preview the user can confirm.
  const arrangement = (propose) => (ctx) => {
    const timeZone = timeZoneOf(ctx.query);
    const body = ctx.body ?? {};
    if (!isPlainObject(body)) throw invalidField("body");
    const userId = ctx.user.id;
    const now = Date.now();
    const texts = textsFor(ctx.req);
    if (body.dry_run !== true) return apply(db, userId, checkConfirmed(body.confirmed_tasks), timeZone, now, texts);
    return propose({ body, userId, timeZone, now, texts });
  };

  router.post(
    "/tasks/reschedule",
    arrangement(({ body, userId, timeZone, now, texts }) => {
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
        message: start ? texts.rescheduled(tasks.length, start) : texts.nothingToReschedule,
        suggestions: null,
        preview_tasks: tasks,
      };
    }),
  );

  router.post(
    "/tasks/optimize",
    arrangement(({ userId, timeZone, now, texts }) => {
      const open = dayRows(db, userId, timeZone, now).today.filter((r) => !isDone(r));
      const must = open.filter((r) => r.must_do_today);
      const quick = open.filter((r) => !r.must_do_today && (r.estimated_minutes ?? DEFAULT_MINUTES) <= 15);
      const rest = open.filter((r) => !r.must_do_today && (r.estimated_minutes ?? DEFAULT_MINUTES) > 15);
      const tasks = preview(db, [...must, ...quick, ...rest], timeZone, now);
      const suggestions = [];
      if (must.length) suggestions.push(texts.mustDo);
      if (quick.length) suggestions.push(texts.quick);
      if (tasks.length > 1) suggestions.push(texts.breaks(BREAK_MINUTES));
      const start = startText(tasks, timeZone);
      return {
        message: start ? texts.optimized(tasks.length, start) : texts.nothingToOptimize,
        suggestions: suggestions.length ? suggestions : null,
        preview_tasks: tasks,
      };
    }),
  );
}
