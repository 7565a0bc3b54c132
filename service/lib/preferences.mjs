// The user's stored preferences, their fields with defaults and checks, read by the settings and
// by focus sessions.
import { nowIso } from "./db.mjs";
import { APP_LOCALES, requestUiLocale } from "./locale.mjs";

const oneOf = (values) => (v) => values.includes(v);
const isBoolean = (v) => typeof v === "boolean";
const isTimeZone = (v) => {
  if (typeof v !== "string" || !v) return false;
  try {
    new Intl.DateTimeFormat("en-US", { timeZone: v });
    return true;
  } catch {
    return false;
  }
};

// Each preference with its default and its check. Other modules may add their own fields here.
export const preferenceFields = {
  ui_locale: { initial: (req) => requestUiLocale(req), valid: oneOf(APP_LOCALES) },
  content_locale: { initial: (req) => requestUiLocale(req), valid: oneOf(APP_LOCALES) },
  timezone: { initial: () => "Asia/Shanghai", valid: isTimeZone },
  notification_enabled: { initial: () => true, valid: isBoolean },
  sound_quick_timer_operation_enabled: { initial: () => true, valid: isBoolean },
  sound_quick_timer_alarm_enabled: { initial: () => true, valid: isBoolean },
  sound_milestone_enabled: { initial: () => true, valid: isBoolean },
  reminder_style: { initial: () => "standard", valid: oneOf(["standard", "gentle", "guardrail"]) },
  time_estimation_preference: { initial: () => "normal", valid: oneOf(["conservative", "normal", "aggressive"]) },
  today_entry_view_preference: { initial: () => "starter", valid: oneOf(["starter", "default", "text"]) },
  focus_duration_minutes: { initial: () => 25, valid: (v) => Number.isInteger(v) && v >= 5 && v <= 240 },
  local_capability_profile: { initial: () => "white_collar", valid: oneOf(["white_collar", "student", "custom"]) },
  local_enabled_capability_packs: {
    initial: () => [],
    valid: (v) => Array.isArray(v) && v.length <= 64 && v.every((p) => typeof p === "string" && p.trim() && p.length <= 100),
  },
};

// The stored preferences, created with defaults (the request's locale among them) on first use.
export function loadPreferences(db, user, req) {
  const row = db.prepare("SELECT data FROM user_preferences WHERE user_id = ?").get(user.id);
  const stored = row ? JSON.parse(row.data) : {};
  const prefs = { user_id: user.id };
  for (const [key, field] of Object.entries(preferenceFields)) prefs[key] = key in stored ? stored[key] : field.initial(req);
  if (!row) savePreferences(db, user.id, prefs);
  return prefs;
}

export function savePreferences(db, userId, prefs) {
  const { user_id, ...data } = prefs;
  db.prepare(
    `INSERT INTO user_preferences (user_id, data, updated_at) VALUES (?, ?, ?)
     ON CONFLICT(user_id) DO UPDATE SET data = excluded.data, updated_at = excluded.updated_at`,
  ).run(userId, JSON.stringify(data), nowIso());
}
