// The weekly review and the journey review, computed from the stored focus sessions, stuck events,
// distractions, tasks and task records; and the achievements those earn. Weeks run Monday to Sunday, UTC.
import { isPlainObject } from "../lib/http.mjs";
import { inLocale, requestContentLocale } from "../lib/locale.mjs";
import { achievementWall, evaluateAchievements } from "../lib/achievements.mjs";
import { journeyFigures, weekStart } from "../lib/journey-figures.mjs";
import { invalidField } from "../lib/validate.mjs";

export const migrations = [
  {
    id: "review-001-achievements-strategies",
    sql: `
      CREATE TABLE user_achievements (
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        achievement_id TEXT NOT NULL,
        unlocked_at TEXT NOT NULL,
        revealed INTEGER NOT NULL DEFAULT 0,
        PRIMARY KEY (user_id, achievement_id)
      );
      CREATE TABLE user_strategies (
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        strategy_id TEXT NOT NULL,
        PRIMARY KEY (user_id, strategy_id)
      );
    `,
  },
];

const DAY_MS = 86_400_000;
const WEEK_MS = 7 * DAY_MS;
const TREND_WEEKS = 8;
const DAY_NAMES = ["Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"];

function weekOffset(ctx) {
  const raw = ctx.query.get("week_offset");
  const offset = raw === null ? 0 : Number(raw);
  if (!Number.isInteger(offset) || offset < 0 || offset > 52) throw invalidField("week_offset");
  return offset;
}

const iso = (ms) => new Date(ms).toISOString();
const dateOf = (ms) => iso(ms).slice(0, 10);

// ---- weekly review --------------------------------------------------------------------------------

const STRATEGIES = [
  {
    id: "two_minute_start",
    reason: "start_difficulty",
    text: {
      "en-US": ["Two-minute start", "Begin each task with a two-minute version of its first step."],
      "zh-CN": ["两分钟启动", "每个任务先做两分钟版本的第一步。"],
    },
  },
  {
    id: "capture_then_return",
    reason: "distraction",
    text: {
      "en-US": ["Capture, then return", "Write a stray thought on the distraction pad and go back at once."],
      "zh-CN": ["记下再回来", "把走神的念头写到分心便签上，然后马上回来。"],
    },
  },
  {
    id: "pad_estimates",
    reason: "time_underestimate",
    text: {
      "en-US": ["Pad the estimate", "Plan 1.5 times the minutes you first guess."],
      "zh-CN": ["留出余量", "按最初估计的 1.5 倍安排时间。"],
    },
  },
  {
    id: "name_next_step",
    reason: "unclear_next_step",
    text: {
      "en-US": ["Name the next step", "End every round by writing the very next physical action."],
      "zh-CN": ["写下下一步", "每轮结束时写下紧接着的具体动作。"],
    },
  },
  {
    id: "one_thing_today",
    reason: "overwhelmed",
    text: {
      "en-US": ["One thing today", "Mark a single must-do task and let the rest wait."],
      "zh-CN": ["今天只做一件事", "只标一个必做任务，其余的先放一放。"],
    },
  },
];

// Stuck help chosen in a focus round, read as the reason behind it.
const STUCK_REASON_BY_ACTION = {
  retry: "start_difficulty",
  custom_timer: "time_underestimate",
  break_down: "unclear_next_step",
  pause_reschedule: "overwhelmed",
};

const HIGHLIGHTS = {
  "en-US": {
    focus: ["Focus time", "You focused for {value} minutes this week."],
    done: ["Tasks finished", "You completed {value} tasks this week."],
    peak: ["Best day", "{value} was your strongest focus day."],
    records: ["Honest updates", "You saved {value} task records this week."],
  },
  "zh-CN": {
    focus: ["专注时长", "本周你专注了 {value} 分钟。"],
    done: ["完成的任务", "本周你完成了 {value} 个任务。"],
    peak: ["最佳一天", "{value} 是你专注最多的一天。"],
    records: ["真实记录", "本周你保存了 {value} 条任务记录。"],
  },
};

const TRAIT_TEXTS = {
  "en-US": ["Keep building records", "Not enough data yet"],
  "zh-CN": ["继续积累记录", "数据还不够"],
};

const clampScore = (value) => Math.max(0, Math.min(100, Math.round(value)));

export function weeklyReview(db, userId, offset, locale, now = Date.now()) {
  const start = weekStart(now) - offset * WEEK_MS;
  const end = start + WEEK_MS;
  const from = iso(start);
  const to = iso(end);
  const sessions = db
    .prepare("SELECT * FROM focus_sessions WHERE user_id = ? AND started_at >= ? AND started_at < ? ORDER BY started_at")
    .all(userId, from, to);
  const secondsOf = (s) => s.active_seconds + (s.status === "active" && s.resumed_at ? Math.max(0, (now - Date.parse(s.resumed_at)) / 1000) : 0);

  const daily = DAY_NAMES.map((name, i) => ({ date: dateOf(start + i * DAY_MS), day_of_week: name, focus_minutes: 0 }));
  for (const s of sessions) {
    const index = Math.floor((Date.parse(s.started_at) - start) / DAY_MS);
    if (daily[index]) daily[index].focus_minutes += secondsOf(s) / 60;
  }
  for (const day of daily) day.focus_minutes = Math.round(day.focus_minutes);
  const peak = daily.reduce((best, day) => (day.focus_minutes > best.focus_minutes ? day : best), daily[0]);
  const totalMinutes = daily.reduce((sum, d) => sum + d.focus_minutes, 0);

  const stuckActions = db
    .prepare("SELECT action FROM focus_stuck_events WHERE user_id = ? AND created_at >= ? AND created_at < ?")
    .pluck()
    .all(userId, from, to);
  const distractionCount = db
    .prepare("SELECT COUNT(*) FROM distractions WHERE user_id = ? AND created_at >= ? AND created_at < ?")
    .pluck()
    .get(userId, from, to);
  const counts = new Map();
  for (const action of stuckActions) {
    const reason = STUCK_REASON_BY_ACTION[action];
    if (reason) counts.set(reason, (counts.get(reason) ?? 0) + 1);
  }
  if (distractionCount) counts.set("distraction", distractionCount);
  const stuckTotal = [...counts.values()].reduce((a, b) => a + b, 0);
  const stuckReasons = [...counts.entries()]
    .sort((a, b) => b[1] - a[1])
    .map(([reason, n]) => ({ reason, label: reason, percentage: Math.round((n / stuckTotal) * 100) }));

  const applied = new Set(db.prepare("SELECT strategy_id FROM user_strategies WHERE user_id = ?").pluck().all(userId));
  // Strategies for the week's stuck reasons first, then the ones already applied; at most three.
  const wanted = [...stuckReasons.map((r) => STRATEGIES.find((s) => s.reason === r.reason)), ...STRATEGIES.filter((s) => applied.has(s.id))]
    .filter(Boolean)
    .filter((s, i, all) => all.indexOf(s) === i);
  const strategies = (wanted.length ? wanted : STRATEGIES.slice(0, 2)).slice(0, 3).map((s) => {
    const [title, description] = inLocale(s.text, locale);
    return { id: s.id, title, description, is_applied: applied.has(s.id) };
  });

  const completedTasks = db
    .prepare("SELECT id FROM tasks WHERE user_id = ? AND status = 'completed' AND completed_at >= ? AND completed_at < ?")
    .pluck()
    .all(userId, from, to);
  const records = db.prepare("SELECT COUNT(*) FROM task_records WHERE user_id = ? AND created_at >= ? AND created_at < ?").pluck().get(userId, from, to);
  const inboxCount = db.prepare("SELECT COUNT(*) FROM inbox_items WHERE user_id = ? AND created_at >= ? AND created_at < ?").pluck().get(userId, from, to);
  // A task counts as recovered when it was finished this week after a focus round on it hit a stuck moment.
  const recovered = completedTasks.filter((taskId) =>
    db
      .prepare("SELECT 1 FROM focus_stuck_events e JOIN focus_sessions s ON s.id = e.focus_session_id WHERE s.task_id = ? AND e.user_id = ? LIMIT 1")
      .get(taskId, userId),
  ).length;

  const withStuck = new Set(
    db
      .prepare("SELECT DISTINCT focus_session_id FROM focus_stuck_events WHERE user_id = ? AND created_at >= ? AND created_at < ?")
      .pluck()
      .all(userId, from, to),
  );
  const ended = sessions.filter((s) => s.status === "completed" || s.status === "interrupted");
  const planned = sessions.reduce((sum, s) => sum + s.planned_duration_minutes * 60, 0);
  const activeTotal = sessions.reduce((sum, s) => sum + secondsOf(s), 0);
  const [strength, weakness] = inLocale(TRAIT_TEXTS, locale);
  const trait = {
    quick_start: sessions.length ? clampScore((100 * sessions.filter((s) => !withStuck.has(s.id)).length) / sessions.length) : 0,
    continuous_completion: ended.length ? clampScore((100 * ended.filter((s) => s.status === "completed").length) / ended.length) : 0,
    time_on_track: planned ? clampScore((100 * activeTotal) / planned) : 0,
    thought_capture: clampScore((distractionCount + inboxCount) * 10),
    record_count: clampScore(records * 10),
    strength,
    weakness,
  };

  const words = inLocale(HIGHLIGHTS, locale);
  const highlight = (id, icon, color, key, value) => ({
    id,
    icon,
    color,
    title: words[key][0],
    description: words[key][1].replace("{value}", String(value)),
  });
  const highlights = [];
  if (totalMinutes > 0) highlights.push(highlight("focus", "timer", "blue", "focus", totalMinutes));
  if (peak.focus_minutes > 0) highlights.push(highlight("peak", "sun", "orange", "peak", peak.date));
  if (completedTasks.length) highlights.push(highlight("done", "target", "green", "done", completedTasks.length));
  if (records) highlights.push(highlight("records", "trending_up", "purple", "records", records));

  const fresh = db.prepare("SELECT achievement_id FROM user_achievements WHERE user_id = ? AND revealed = 0").pluck().all(userId);
  const wall = achievementWall(db, userId, locale);
  db.prepare("UPDATE user_achievements SET revealed = 1 WHERE user_id = ? AND revealed = 0").run(userId);

  return {
    week_start: dateOf(start),
    week_end: dateOf(end - DAY_MS),
    focus_trend: { daily_data: daily, peak_day: peak.focus_minutes > 0 ? peak.date : null },
    strategy_suggestions: strategies,
    trait_radar: trait,
    stuck_reasons: stuckReasons,
    highlights,
    companion_sessions: companionDigests(db, userId, from, to),
    achievements: wall,
    total_focus_hours: Math.round((totalMinutes / 60) * 10) / 10,
    tasks_defeated: recovered,
    new_achievements: wall.filter((a) => fresh.includes(a.id)),
  };
}

// Companion sessions finished in the week, with their latest final and running summaries.
function companionDigests(db, userId, from, to) {
  const table = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'companion_sessions'").get();
  if (!table) return [];
  const latest = db.prepare("SELECT content FROM companion_summaries WHERE session_id = ? AND summary_type = ? ORDER BY seq DESC LIMIT 1").pluck();
  const notes = db.prepare("SELECT content, payload_json, created_at FROM companion_events WHERE session_id = ? AND event_type = 'note' ORDER BY seq");
  return db
    .prepare(
      `SELECT id, mode, started_at, ended_at FROM companion_sessions
       WHERE user_id = ? AND ended_at IS NOT NULL AND ended_at >= ? AND ended_at < ? ORDER BY started_at DESC LIMIT 20`,
    )
    .all(userId, from, to)
    .map((row) => ({
      session_id: row.id,
      mode: row.mode,
      started_at: row.started_at,
      ended_at: row.ended_at,
      final_summary: latest.get(row.id, "final") ?? null,
      running_summary: latest.get(row.id, "running") ?? null,
      ...signalsOf(notes.all(row.id)),
    }));
}

// The structured records the companion noted while the session ran (note events of the live notes),
// counted by kind; the focus arc is the trajectory's titles in order, or none when it has no trajectory.
function signalsOf(rows) {
  const counts = { progress_signal: 0, friction_signal: 0, attention_shift: 0 };
  const trajectory = [];
  for (const row of rows) {
    let payload;
    try {
      payload = JSON.parse(row.payload_json);
    } catch {
      continue;
    }
    if (!isPlainObject(payload) || payload.category !== "live_note_delta") continue;
    if (Object.hasOwn(counts, payload.record_type)) counts[payload.record_type] += 1;
    if (payload.record_type === "trajectory_segment") {
      const title = typeof payload.title === "string" && payload.title.trim() ? payload.title.trim() : row.content.trim();
      if (title) trajectory.push({ title, created_at: row.created_at });
    }
  }
  return {
    focus_arc: trajectory.length ? trajectory.map((segment) => segment.title).join(" -> ") : null,
    progress_signal_count: counts.progress_signal,
    friction_signal_count: counts.friction_signal,
    attention_shift_count: counts.attention_shift,
    trajectory_segments: trajectory,
  };
}

// ---- journey review -------------------------------------------------------------------------------

export function journeyReview(db, userId, offset, now = Date.now()) {
  const end = weekStart(now) - offset * WEEK_MS + WEEK_MS;
  const rows = db.prepare("SELECT * FROM journeys WHERE user_id = ? AND status != 'archived' ORDER BY created_at").all(userId);
  const journeys = rows.map((row) => {
    const figures = journeyFigures(db, row, now);
    const tasks = db.prepare("SELECT id, task_type, status, completed_at, created_at FROM tasks WHERE journey_id = ?").all(row.id);
    const checkins = tasks.filter((t) => t.task_type === "checkin");
    const points = [];
    // Weeks from the journey's own first week (at most eight back), oldest first.
    const first = Math.max(weekStart(Date.parse(row.created_at)), end - TREND_WEEKS * WEEK_MS);
    for (let ws = first; ws < end; ws += WEEK_MS) {
      const a = iso(ws);
      const b = iso(ws + WEEK_MS);
      const due = checkins.filter((t) => t.created_at < b && (t.status !== "completed" || (t.completed_at ?? "") >= a));
      const done = due.filter((t) =>
        db
          .prepare("SELECT 1 FROM task_records WHERE task_id = ? AND result_status != 'skipped' AND created_at >= ? AND created_at < ? LIMIT 1")
          .get(t.id, a, b),
      ).length;
      points.push({
        week_start: dateOf(ws),
        action_completed_count: tasks.filter((t) => t.task_type !== "checkin" && t.status === "completed" && t.completed_at >= a && t.completed_at < b).length,
        checkin_completed_count: done,
        checkin_total_count: due.length,
      });
    }
    const due = points.reduce((s, p) => s + p.checkin_total_count, 0);
    const done = points.reduce((s, p) => s + p.checkin_completed_count, 0);
    const stage = db.prepare("SELECT title FROM journey_stages WHERE journey_id = ? AND status = 'active' ORDER BY order_index LIMIT 1").pluck().get(row.id);
    return {
      id: row.id,
      title: row.title,
      status: row.status,
      progress_percent: figures.progress_percent,
      risk_level: figures.risk_level,
      risk_reason: figures.risk_reason,
      pending_checkin_count: figures.pending_checkin_count,
      latest_record_age_days: figures.latest_record_age_days,
      checkin_completion_rate: due > 0 ? done / due : 0,
      current_stage_title: stage ?? null,
      trend_points: points,
    };
  });
  const active = journeys.filter((j) => j.status === "active");
  const lastDue = journeys.reduce((s, j) => s + (j.trend_points.at(-1)?.checkin_total_count ?? 0), 0);
  const lastDone = journeys.reduce((s, j) => s + (j.trend_points.at(-1)?.checkin_completed_count ?? 0), 0);
  return {
    has_data: journeys.length > 0,
    stats: {
      active_journeys: active.length,
      active_stages: active.length
        ? db
            .prepare(`SELECT COUNT(*) FROM journey_stages WHERE status = 'active' AND journey_id IN (${active.map(() => "?").join(",")})`)
            .pluck()
            .get(...active.map((j) => j.id))
        : 0,
      risk_journeys: active.filter((j) => j.risk_level === "high").length,
      checkin_completion_rate: lastDue > 0 ? lastDone / lastDue : 0,
    },
    journeys,
  };
}

export function register(router, app) {
  const { db } = app;

  router.get("/review/weekly", (ctx) => {
    const offset = weekOffset(ctx);
    const locale = requestContentLocale(ctx.req);
    evaluateAchievements(app, ctx.user.id, locale);
    return weeklyReview(db, ctx.user.id, offset, locale);
  });

  router.get("/review/journeys/weekly", (ctx) => journeyReview(db, ctx.user.id, weekOffset(ctx)));

  router.get("/review/achievements", (ctx) => achievementWall(db, ctx.user.id, requestContentLocale(ctx.req)));

  router.post("/review/strategy-suggestions/apply", (ctx) => {
    const body = ctx.body;
    if (!isPlainObject(body) || !Array.isArray(body.strategy_ids) || body.strategy_ids.length > STRATEGIES.length) throw invalidField("strategy_ids");
    const ids = [...new Set(body.strategy_ids)];
    if (!ids.every((id) => STRATEGIES.some((s) => s.id === id))) throw invalidField("strategy_ids");
    db.transaction(() => {
      db.prepare("DELETE FROM user_strategies WHERE user_id = ?").run(ctx.user.id);
      for (const id of ids) db.prepare("INSERT INTO user_strategies (user_id, strategy_id) VALUES (?, ?)").run(ctx.user.id, id);
    })();
    return { applied_strategy_ids: ids };
  });
}
