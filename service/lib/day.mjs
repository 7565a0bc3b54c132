// The user's day: time zones, wall-clock dates, the tasks that fall on a day and their timeline form,
// shared by the day views and the arranging of the day.
import { TZDate } from "@date-fns/tz";
import { HttpError } from "./http.mjs";
import { OPEN_STATUSES, rememberTimeZone, taskChangedAt, taskRecord } from "./tasks.mjs";
import { canonicalTimeZone } from "./timezone.mjs";

export const DEFAULT_TIME_ZONE = "Asia/Shanghai";
export const TIME = /^([01][0-9]|2[0-3]):([0-5][0-9])$/;

export function timeZoneOf(query) {
  const timeZone = canonicalTimeZone(query.get("timezone") || DEFAULT_TIME_ZONE);
  if (!timeZone) throw new HttpError(422, "invalid_timezone");
  return timeZone;
}

// The zone of a day view; one the caller names is remembered as the user's own.
export function dayViewTimeZone(db, ctx) {
  const timeZone = timeZoneOf(ctx.query);
  if (ctx.query.get("timezone")) rememberTimeZone(db, ctx.user.id, timeZone);
  return timeZone;
}

const pad = (n) => String(n).padStart(2, "0");

export function wallClock(ms, timeZone) {
  const at = new TZDate(ms, timeZone);
  const date = `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
  return { date, time: `${pad(at.getHours())}:${pad(at.getMinutes())}` };
}

export const localDate = (ms, timeZone) => wallClock(ms, timeZone).date;

export function addDays(date, days) {
  const [y, m, d] = date.split("-").map(Number);
  return new Date(Date.UTC(y, m - 1, d + days)).toISOString().slice(0, 10);
}

// The instant at which the wall clock of the zone shows date and time; a time skipped by a clock change
// moves forward with it.
export function zonedInstant(date, time, timeZone) {
  const [y, mo, d] = date.split("-").map(Number);
  const [h, mi] = time.split(":").map(Number);
  return new Date(TZDate.tz(timeZone, y, mo - 1, d, h, mi).getTime()).toISOString();
}

export const isDone = (row) => row.status === "completed" || (!OPEN_STATUSES.includes(row.status) && row.completed_at !== null);

// The day a task belongs to: its time, else its planned day; undated open tasks stay on today.
export function taskDay(row, timeZone, today) {
  if (row.scheduled_at) return localDate(Date.parse(row.scheduled_at), timeZone);
  if (row.planned_date) return row.planned_date;
  if (!isDone(row)) return today;
  return row.completed_at ? localDate(Date.parse(row.completed_at), timeZone) : today;
}

export function dayRows(db, userId, timeZone, now) {
  const today = localDate(now, timeZone);
  const tomorrow = addDays(today, 1);
  const rows = db.prepare("SELECT * FROM tasks WHERE user_id = ? AND status != 'archived' ORDER BY position, created_at, id").all(userId);
  const out = { today: [], tomorrow: [], todayDate: today, tomorrowDate: tomorrow };
  for (const row of rows) {
    const day = taskDay(row, timeZone, today);
    if (day === today) out.today.push(row);
    else if (day === tomorrow) out.tomorrow.push(row);
  }
  return out;
}

// The stamp is the instant the lists were last cut: the latest change of the user's tasks, or the start
// of the day the lists were cut for when that is later (a new day cuts them anew). Changes never share a
// millisecond, so two different lists never share a stamp. Every request takes "now" once, so a batch
// that is checked, applied and answered around midnight uses one day throughout.
export function snapshotStamp(db, userId, timeZone, now) {
  const dayStart = Date.parse(zonedInstant(localDate(now, timeZone), "00:00", timeZone));
  return new Date(Math.max(taskChangedAt(db, userId), dayStart)).toISOString();
}

export function daySections(db, userId, timeZone, now) {
  const rows = dayRows(db, userId, timeZone, now);
  return {
    today: rows.today.map((row) => taskRecord(db, row)),
    tomorrow: rows.tomorrow.map((row) => taskRecord(db, row)),
    timezone: timeZone,
    server_snapshot_at: snapshotStamp(db, userId, timeZone, now),
  };
}

export function timelineTask(db, row, timeZone, now) {
  const task = taskRecord(db, row);
  const done = isDone(row);
  const focus = task.steps.find((s) => !s.is_completed) ?? null;
  const mva = task.steps.find((s) => s.id === task.mva_step_id) ?? null;
  const completedSteps = task.steps.filter((s) => s.is_completed).length;
  const aiRunning = task.steps.some((s) => s.ai_running);
  let status = "scheduled";
  if (done) status = "completed";
  else if (aiRunning) status = "ai_running";
  else if (task.status === "draft") status = "not_decomposed";
  else if (task.scheduled_at && Date.parse(task.scheduled_at) < now) status = "overdue";
  else if (task.status === "in_progress" || completedSteps > 0) status = "in_progress";
  return {
    id: task.id,
    title: task.title,
    status,
    is_completed: done,
    scheduled_at: task.scheduled_at,
    completed_at: task.completed_at,
    time_label: task.scheduled_at ? wallClock(Date.parse(task.scheduled_at), timeZone).time : "",
    estimated_minutes: task.estimated_minutes,
    must_do_today: task.must_do_today,
    progress_percentage: task.steps.length ? Math.round((completedSteps * 100) / task.steps.length) : null,
    total_steps: task.steps.length,
    completed_steps: completedSteps,
    ai_running: Boolean(focus?.ai_running),
    ai_status_label: focus?.ai_running ? "AI is working on this step" : null,
    mva_step_id: mva?.id ?? null,
    mva_title: mva?.title ?? null,
    mva_description: mva?.description ?? null,
    mva_estimated_minutes: mva?.estimated_minutes ?? null,
    focus_step_id: focus?.id ?? null,
    focus_step_title: focus?.title ?? null,
    focus_step_description: focus?.description ?? null,
    focus_step_estimated_minutes: focus?.estimated_minutes ?? null,
    next_step: focus ? { id: focus.id, title: focus.title, ai_running: focus.ai_running, ai_quick_actions: focus.ai_quick_actions } : null,
    is_draft: task.status === "draft",
    inbox_item_id: task.inbox_item_id,
    task_type: task.task_type,
    journey_id: task.journey_id,
    journey_title: task.journey_title,
    stage_id: task.stage_id,
    stage_title: task.stage_title,
    latest_record_summary: task.latest_record_summary,
    latest_recorded_at: task.latest_recorded_at,
  };
}

// ---- the batch of tree operations ----
