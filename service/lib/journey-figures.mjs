// What the journeys and the weekly review both read: the week a moment falls in, and a journey's
// figures (due counts, progress, last record, risk).
const DAY_MS = 86_400_000;
// Days without a record after which an active journey counts as stale.
export const STALE_DAYS = 7;

// Monday 00:00 UTC of the week holding `ms`.
export function weekStart(ms) {
  const day = new Date(ms);
  const midnight = Date.UTC(day.getUTCFullYear(), day.getUTCMonth(), day.getUTCDate());
  return midnight - ((day.getUTCDay() + 6) % 7) * DAY_MS;
}

const OPEN_TASK = (status) => status !== "completed" && status !== "archived";

// The figures the list and the review share: due counts, progress, last record and risk.
export function journeyFigures(db, row, now = Date.now()) {
  const tasks = db.prepare("SELECT id, status, task_type FROM tasks WHERE journey_id = ?").all(row.id);
  const thisWeek = new Date(weekStart(now)).toISOString();
  const recordedThisWeek = new Set(
    db
      .prepare(
        `SELECT DISTINCT r.task_id FROM task_records r JOIN tasks t ON t.id = r.task_id
         WHERE t.journey_id = ? AND r.created_at >= ? AND r.result_status != 'skipped'`,
      )
      .pluck()
      .all(row.id, thisWeek),
  );
  const everRecorded = new Set(
    db
      .prepare(
        `SELECT DISTINCT r.task_id FROM task_records r JOIN tasks t ON t.id = r.task_id
         WHERE t.journey_id = ? AND r.result_status != 'skipped'`,
      )
      .pluck()
      .all(row.id),
  );
  const actions = tasks.filter((t) => t.task_type !== "checkin");
  const checkins = tasks.filter((t) => t.task_type === "checkin");
  const pendingTasks = actions.filter((t) => OPEN_TASK(t.status)).length;
  const pendingCheckins = checkins.filter((t) => OPEN_TASK(t.status) && !recordedThisWeek.has(t.id)).length;
  const done = actions.filter((t) => t.status === "completed").length + checkins.filter((t) => everRecorded.has(t.id)).length;
  const stages = db.prepare("SELECT status FROM journey_stages WHERE journey_id = ?").pluck().all(row.id);
  let progress = tasks.length ? Math.round((done / tasks.length) * 100) : 0;
  if (row.status === "completed" || (stages.length && stages.every((s) => s === "completed"))) progress = 100;
  const latest = db.prepare("SELECT MAX(r.created_at) FROM task_records r JOIN tasks t ON t.id = r.task_id WHERE t.journey_id = ?").pluck().get(row.id);
  const ageDays = latest ? Math.max(0, Math.floor((now - Date.parse(latest)) / DAY_MS)) : null;
  // A journey without any record counts its age from its creation.
  const idleDays = ageDays ?? Math.max(0, Math.floor((now - Date.parse(row.created_at)) / DAY_MS));
  let risk = "low";
  let reason = "on_track";
  if (row.status === "active") {
    if (idleDays >= STALE_DAYS) {
      risk = "high";
      reason = "progress_stale";
    } else if (pendingCheckins > 0) {
      risk = idleDays >= 3 ? "high" : "medium";
      reason = "checkin_missing";
    } else if (idleDays >= 3) {
      risk = "medium";
      reason = "progress_stale";
    }
  }
  return {
    progress_percent: progress,
    pending_task_count: pendingTasks,
    pending_checkin_count: pendingCheckins,
    risk_level: risk,
    risk_reason: reason,
    latest_recorded_at: latest ?? null,
    latest_record_age_days: ageDays,
  };
}
