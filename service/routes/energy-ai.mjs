// The Today page's energy status and day mode, and what the service's AI is working on.
import { TZDate } from "@date-fns/tz";
import { HttpError } from "../lib/http.mjs";
import { canonicalTimeZone } from "../lib/timezone.mjs";
import { nowIso } from "../lib/db.mjs";

export const migrations = [
  {
    id: "energy-001-modes",
    sql: `
      CREATE TABLE energy_modes (
        user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
        mode TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
    `,
  },
];

const MODES = ["low", "normal"];

function zoneOf(query) {
  const timeZone = canonicalTimeZone(query.get("timezone") || "Asia/Shanghai");
  if (!timeZone) throw new HttpError(422, "invalid_timezone");
  return timeZone;
}

function timeSlot(hour) {
  if (hour >= 5 && hour < 12) return "morning";
  if (hour >= 12 && hour < 18) return "afternoon";
  if (hour >= 18 && hour < 22) return "evening";
  return "night";
}

// A low-energy day keeps the level low; otherwise it follows the time of day.
const LEVEL_BY_SLOT = { morning: "high", afternoon: "medium", evening: "medium", night: "low" };

const modeOf = (db, userId) => db.prepare("SELECT mode FROM energy_modes WHERE user_id = ?").pluck().get(userId) ?? "normal";

export function register(router, app) {
  const { db } = app;

  router.get("/energy/status", (ctx) => {
    const slot = timeSlot(new TZDate(Date.now(), zoneOf(ctx.query)).getHours());
    const level = modeOf(db, ctx.user.id) === "low" ? "low" : LEVEL_BY_SLOT[slot];
    return { time_slot: slot, energy_level: level };
  });

  router.get("/energy/mode", (ctx) => ({ mode: modeOf(db, ctx.user.id) }));

  router.put("/energy/mode", (ctx) => {
    const mode = ctx.body?.mode;
    if (!MODES.includes(mode)) throw new HttpError(422, "validation_failed", { field: "mode" });
    db.prepare(
      `INSERT INTO energy_modes (user_id, mode, updated_at) VALUES (?, ?, ?)
       ON CONFLICT(user_id) DO UPDATE SET mode = excluded.mode, updated_at = excluded.updated_at`,
    ).run(ctx.user.id, mode, nowIso());
    return { mode };
  });

  // The step the AI works on now is a step marked running; nothing records finished AI work yet, so the
  // last finished item is absent.
  router.get("/ai/status", (ctx) => {
    const running = db
      .prepare(
        `SELECT t.id AS task_id, t.title AS task_title, s.title AS step_title
           FROM task_steps s JOIN tasks t ON t.id = s.task_id
          WHERE t.user_id = ? AND s.ai_running = 1 AND t.status NOT IN ('completed', 'archived')
          ORDER BY s.updated_at DESC, s.id LIMIT 1`,
      )
      .get(ctx.user.id);
    return { current_work: running ?? null, recent_completed_work: null };
  });
}
