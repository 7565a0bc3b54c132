// Achievements: the catalogue, what unlocks each (a measure of the user's all-time amount), the wall
// the review page shows, and the unlocking that journeys and the review share.
import { nowIso } from "./db.mjs";
import { inLocale } from "./locale.mjs";
import { pushNotification } from "./notifications.mjs";

// A measure that is one value of a query on the user's id.
const perUser = (sql) => (db, userId) => db.prepare(sql).pluck().get(userId);

// The catalogue; `measure` reads the user's all-time amount. Icons are plain symbols every system font has.
const ACHIEVEMENTS = [
  {
    id: "first_start",
    type: "steady_start",
    icon: "▶",
    accent_color: "sky",
    target: 1,
    unit: "times",
    measure: perUser("SELECT COUNT(*) FROM focus_sessions WHERE user_id = ?"),
    text: {
      "en-US": ["First start", "Started your first focus round.", "The hardest part is starting, and you did it."],
      "zh-CN": ["第一次启动", "开始了第一轮专注。", "最难的是开始，你做到了。"],
    },
  },
  {
    id: "focus_60",
    type: "continued_progress",
    icon: "◔",
    accent_color: "emerald",
    target: 60,
    unit: "minutes",
    measure: (db, userId) =>
      Math.floor((db.prepare("SELECT COALESCE(SUM(active_seconds), 0) FROM focus_sessions WHERE user_id = ?").pluck().get(userId) ?? 0) / 60),
    text: {
      "en-US": ["One focused hour", "Focused for 60 minutes in total.", "An hour of real focus, built one round at a time."],
      "zh-CN": ["专注一小时", "累计专注 60 分钟。", "一小时的真实专注，一轮一轮攒出来的。"],
    },
  },
  {
    id: "first_record",
    type: "continued_progress",
    icon: "✎",
    accent_color: "amber",
    target: 1,
    unit: "count",
    measure: perUser("SELECT COUNT(*) FROM task_records WHERE user_id = ?"),
    text: {
      "en-US": ["First honest update", "Saved your first task record.", "One real update beats a perfect plan."],
      "zh-CN": ["第一次真实记录", "保存了第一条任务记录。", "一次真实的更新胜过完美的计划。"],
    },
  },
  {
    id: "records_10",
    type: "continued_progress",
    icon: "✔",
    accent_color: "emerald",
    target: 10,
    unit: "count",
    measure: perUser("SELECT COUNT(*) FROM task_records WHERE user_id = ?"),
    text: {
      "en-US": ["Ten check-ins", "Saved ten task records.", "Ten times you showed up and wrote it down."],
      "zh-CN": ["十次打卡", "保存了十条任务记录。", "你出现了十次，并且记了下来。"],
    },
  },
  {
    id: "comeback",
    type: "return_after_stuck",
    icon: "↻",
    accent_color: "rose",
    target: 1,
    unit: "times",
    // A completed focus round that started after the user had asked for stuck help.
    measure: perUser(
      `SELECT COUNT(*) FROM focus_sessions s WHERE s.user_id = ? AND s.status = 'completed'
       AND EXISTS (SELECT 1 FROM focus_stuck_events e WHERE e.user_id = s.user_id AND e.created_at <= s.started_at)`,
    ),
    text: {
      "en-US": ["Back on track", "Finished a focus round after getting stuck.", "Getting stuck is normal. Coming back is the skill."],
      "zh-CN": ["重新回到轨道", "卡住之后又完成了一轮专注。", "卡住很正常，回来才是本事。"],
    },
  },
  {
    id: "tasks_5",
    type: "continued_progress",
    icon: "★",
    accent_color: "sky",
    target: 5,
    unit: "items",
    measure: perUser("SELECT COUNT(*) FROM tasks WHERE user_id = ? AND status = 'completed'"),
    text: {
      "en-US": ["Five tasks done", "Completed five tasks.", "Five finished things. Momentum is real."],
      "zh-CN": ["完成五个任务", "完成了五个任务。", "五件完成的事，势头已经起来了。"],
    },
  },
];

function achievementRecord(def, progress, unlockedAt, locale) {
  const [title, description, celebration] = inLocale(def.text, locale);
  return {
    id: def.id,
    type: def.type,
    title,
    icon: def.icon,
    description,
    is_unlocked: Boolean(unlockedAt),
    progress: Math.min(progress, def.target),
    target: def.target,
    unit: def.unit,
    accent_color: def.accent_color,
    celebration_message: unlockedAt ? celebration : null,
    unlocked_at: unlockedAt ?? null,
  };
}

// Stores the unlocks the user has newly reached and raises a notification for each; returns them.
export function evaluateAchievements(app, userId, locale = "en-US") {
  const { db } = app;
  const stored = new Set(db.prepare("SELECT achievement_id FROM user_achievements WHERE user_id = ?").pluck().all(userId));
  const fresh = [];
  for (const def of ACHIEVEMENTS) {
    if (stored.has(def.id)) continue;
    const progress = def.measure(db, userId) ?? 0;
    if (progress < def.target) continue;
    const at = nowIso();
    const inserted = db.prepare("INSERT OR IGNORE INTO user_achievements (user_id, achievement_id, unlocked_at) VALUES (?, ?, ?)").run(userId, def.id, at);
    if (inserted.changes) fresh.push(achievementRecord(def, progress, at, locale));
  }
  for (const achievement of fresh) {
    try {
      pushNotification(db, userId, {
        type: "achievement_unlocked",
        title: achievement.title,
        message: achievement.celebration_message,
        payload: { achievement },
      });
    } catch (error) {
      console.error("achievement notification failed:", error);
    }
  }
  return fresh;
}

export function achievementWall(db, userId, locale) {
  const unlocked = new Map(
    db
      .prepare("SELECT achievement_id, unlocked_at FROM user_achievements WHERE user_id = ?")
      .all(userId)
      .map((r) => [r.achievement_id, r.unlocked_at]),
  );
  return ACHIEVEMENTS.map((def) => achievementRecord(def, def.measure(db, userId) ?? 0, unlocked.get(def.id), locale));
}
