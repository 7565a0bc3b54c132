// Settings: preferences, assistant personalisation, the account card, export and account deletion.
import fs from "node:fs";
import path from "node:path";
import { HttpError, isPlainObject } from "../lib/http.mjs";
import { nowIso } from "../lib/db.mjs";
import { inLocale, requestUiLocale } from "../lib/locale.mjs";
import { endSession } from "../lib/sessions.mjs";
import { mailboxShared, optionalText } from "../lib/users.mjs";
import { SURVEY_KEYS, surveyRecord } from "../lib/survey.mjs";
import { loadPreferences, preferenceFields, savePreferences } from "../lib/preferences.mjs";

export const migrations = [
  {
    id: "settings-001-preferences-personalization",
    sql: `
      CREATE TABLE user_preferences (
        user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
        data TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE TABLE user_personalization (
        user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
        assistant_name TEXT,
        assistant_personality TEXT,
        action_tendency TEXT,
        preferred_user_address TEXT,
        user_background TEXT,
        background_is_user_edited INTEGER NOT NULL DEFAULT 0,
        updated_at TEXT NOT NULL
      );
    `,
  },
];

function accountInfo(user) {
  return {
    display_name: user.display_name ?? "",
    avatar_url: user.avatar_url ?? null,
    email: user.email,
    email_verified: Boolean(user.email_verified_at),
    sync_status: "synced",
  };
}

const CORE_FIELDS = ["assistant_name", "assistant_personality", "action_tendency", "preferred_user_address"];
const TENDENCIES = ["gentle", "balanced", "proactive"];
const SURVEY_LABELS = {
  q_start_difficulty: "struggles to start even when the task is clear",
  q_next_step_unclear: "is unsure what to do after finishing something",
  q_time_blindness: "underestimates how much time is left",
  q_easy_distraction: "gets pulled away by unrelated thoughts",
  q_forgetfulness: "forgets plans, deadlines or new ideas",
};
const FREQUENCY = ["never", "sometimes", "often", "always"];

// What the service knows about the user, written as the assistant's background.
function compileBackground(db, user, prefs) {
  const lines = [];
  if (user.display_name) lines.push(`Name: ${user.display_name}.`);
  lines.push(`Interface language: ${prefs.ui_locale}; content language: ${prefs.content_locale}.`);
  lines.push(`Reminder style: ${prefs.reminder_style}; time estimates: ${prefs.time_estimation_preference}.`);
  lines.push(`Usual focus round: ${prefs.focus_duration_minutes} minutes.`);
  const survey = db.prepare("SELECT * FROM onboarding_surveys WHERE user_id = ?").get(user.id);
  if (survey) {
    const { answers } = surveyRecord(survey);
    for (const key of SURVEY_KEYS) {
      if (answers[key] !== null && answers[key] !== undefined) {
        lines.push(`The user ${FREQUENCY[answers[key]]} ${SURVEY_LABELS[key]}.`);
      }
    }
  }
  return lines.join("\n");
}

// The template the user fills in and sends in the chat, in the user's interface language.
const SUGGESTED_TEMPLATE = {
  "en-US": ["Assistant name: ", "Call me: ", "Personality (how the assistant talks to me): ", "Action tendency (gentle / balanced / proactive): "],
  "zh-CN": ["助手名字：", "怎么称呼我：", "性格（助手怎么跟我说话）：", "行动倾向（温和 / 平衡 / 主动）："],
  "fr-FR": [
    "Nom de l'assistant : ",
    "Appelle-moi : ",
    "Personnalité (comment l'assistant me parle) : ",
    "Tendance à l'action (douce / équilibrée / proactive) : ",
  ],
  "es-ES": ["Nombre del asistente: ", "Llámame: ", "Personalidad (cómo me habla el asistente): ", "Tendencia a la acción (suave / equilibrada / proactiva): "],
};

function personalization(db, user, req) {
  const row = db.prepare("SELECT * FROM user_personalization WHERE user_id = ?").get(user.id) ?? {};
  const prefs = loadPreferences(db, user, req);
  const record = {
    assistant_name: row.assistant_name ?? null,
    assistant_personality: row.assistant_personality ?? null,
    action_tendency: row.action_tendency ?? null,
    preferred_user_address: row.preferred_user_address ?? null,
    user_background: row.user_background ?? null,
    compiled_user_background: compileBackground(db, user, prefs),
    background_is_user_edited: Boolean(row.background_is_user_edited),
  };
  record.missing_core_fields = CORE_FIELDS.filter((field) => !record[field]);
  record.setup_completed = record.missing_core_fields.length === 0;
  record.suggested_template = inLocale(SUGGESTED_TEMPLATE, prefs.ui_locale).join("\n");
  return record;
}

const DELETED_MESSAGE = {
  "en-US": "Your account and its data have been deleted.",
  "zh-CN": "你的账号及其数据已删除。",
  "fr-FR": "Votre compte et ses données ont été supprimés.",
  "es-ES": "Tu cuenta y sus datos se han eliminado.",
};

// Every row that names the user, in every table, then the user: tables that keep rows when a user goes
// (ON DELETE SET NULL) or were added without a cascade still lose this user's rows. One transaction, so a
// failure leaves the account whole.
function removeUserRows(db, userId) {
  const tables = db
    .prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' AND name != 'users'")
    .pluck()
    .all()
    .filter((name) => db.prepare("SELECT 1 FROM pragma_table_info(?) WHERE name = 'user_id'").get(name));
  db.transaction(() => {
    for (const table of tables) db.prepare(`DELETE FROM "${table.replaceAll('"', '""')}" WHERE user_id = ?`).run(userId);
    db.prepare("DELETE FROM users WHERE id = ?").run(userId);
  })();
}

export function register(router, app) {
  const { db } = app;

  router.get("/settings", (ctx) => ({
    settings: loadPreferences(db, ctx.user, ctx.req),
    account: accountInfo(ctx.user),
    app_version: app.config.appVersion,
  }));

  router.get("/settings/preferences", (ctx) => loadPreferences(db, ctx.user, ctx.req));

  router.patch("/settings/preferences", (ctx) => {
    if (!isPlainObject(ctx.body)) throw new HttpError(422, "invalid_body");
    const prefs = loadPreferences(db, ctx.user, ctx.req);
    for (const [key, value] of Object.entries(ctx.body)) {
      if (key === "user_id") continue;
      const field = preferenceFields[key];
      if (!field || !field.valid(value)) throw new HttpError(422, "validation_failed", { field: key });
    }
    for (const [key, value] of Object.entries(ctx.body)) if (key !== "user_id") prefs[key] = value;
    savePreferences(db, ctx.user.id, prefs);
    return prefs;
  });

  router.get("/settings/personalization", (ctx) => personalization(db, ctx.user, ctx.req));

  router.patch("/settings/personalization", (ctx) => {
    const body = ctx.body;
    if (!isPlainObject(body)) throw new HttpError(422, "invalid_body");
    const current = personalization(db, ctx.user, ctx.req);
    const next = { ...current };
    if (body.reset_user_background_to_compiled === true) {
      next.user_background = current.compiled_user_background;
      next.background_is_user_edited = false;
    } else {
      for (const key of Object.keys(body)) {
        if (![...CORE_FIELDS, "user_background"].includes(key)) throw new HttpError(422, "validation_failed", { field: key });
      }
      for (const key of ["assistant_name", "preferred_user_address"]) {
        if (key in body) next[key] = optionalText(body[key], key, 100) || null;
      }
      if ("assistant_personality" in body) next.assistant_personality = optionalText(body.assistant_personality, "assistant_personality", 2000) || null;
      if ("action_tendency" in body) {
        if (body.action_tendency !== null && !TENDENCIES.includes(body.action_tendency)) {
          throw new HttpError(422, "validation_failed", { field: "action_tendency" });
        }
        next.action_tendency = body.action_tendency;
      }
      if ("user_background" in body) {
        next.user_background = optionalText(body.user_background, "user_background", 8000) || null;
        next.background_is_user_edited = next.user_background !== null && next.user_background !== current.compiled_user_background.trim();
      }
    }
    db.prepare(
      `INSERT INTO user_personalization (user_id, assistant_name, assistant_personality, action_tendency,
         preferred_user_address, user_background, background_is_user_edited, updated_at)
       VALUES (@user_id, @assistant_name, @assistant_personality, @action_tendency, @preferred_user_address,
         @user_background, @edited, @updated_at)
       ON CONFLICT(user_id) DO UPDATE SET assistant_name = excluded.assistant_name,
         assistant_personality = excluded.assistant_personality, action_tendency = excluded.action_tendency,
         preferred_user_address = excluded.preferred_user_address, user_background = excluded.user_background,
         background_is_user_edited = excluded.background_is_user_edited, updated_at = excluded.updated_at`,
    ).run({
      user_id: ctx.user.id,
      assistant_name: next.assistant_name,
      assistant_personality: next.assistant_personality,
      action_tendency: next.action_tendency,
      preferred_user_address: next.preferred_user_address,
      user_background: next.user_background,
      edited: next.background_is_user_edited ? 1 : 0,
      updated_at: nowIso(),
    });
    return personalization(db, ctx.user, ctx.req);
  });

  router.get("/settings/account", (ctx) => accountInfo(ctx.user));

  router.patch("/settings/account", (ctx) => {
    const body = ctx.body;
    if (!isPlainObject(body)) throw new HttpError(422, "invalid_body");
    for (const key of Object.keys(body)) {
      if (key !== "display_name" && key !== "avatar_url") throw new HttpError(422, "validation_failed", { field: key });
    }
    const user = { ...ctx.user };
    if ("display_name" in body) user.display_name = optionalText(body.display_name, "display_name", 100) ?? "";
    if ("avatar_url" in body) {
      const avatar = optionalText(body.avatar_url, "avatar_url", 2048) || null;
      if (avatar && !/^https?:\/\//i.test(avatar)) {
        // A stored media path must be one of this user's own uploads.
        const owned = db.prepare("SELECT 1 FROM uploads WHERE user_id = ? AND file_path = ?").get(user.id, avatar);
        if (!owned) throw new HttpError(422, "validation_failed", { field: "avatar_url" });
      }
      user.avatar_url = avatar;
    }
    db.prepare("UPDATE users SET display_name = ?, avatar_url = ? WHERE id = ?").run(user.display_name, user.avatar_url, user.id);
    return accountInfo(user);
  });

  router.post("/settings/export", (ctx) => {
    const survey = db.prepare("SELECT * FROM onboarding_surveys WHERE user_id = ?").get(ctx.user.id);
    return {
      exported_at: nowIso(),
      account: { id: ctx.user.id, created_at: ctx.user.created_at, ...accountInfo(ctx.user) },
      settings: loadPreferences(db, ctx.user, ctx.req),
      personalization: personalization(db, ctx.user, ctx.req),
      onboarding: {
        onboarding_completed: Boolean(ctx.user.onboarding_completed_at),
        survey: survey ? surveyRecord(survey) : null,
      },
    };
  });

  router.delete("/settings/account", (ctx) => {
    const userId = ctx.user.id;
    removeUserRows(db, userId);
    // Its sockets and streams close, its running work stops, and its files and mails go too.
    app.connections.endUser(userId);
    for (const cleanup of app.accountCleanups) cleanup(userId);
    fs.rmSync(path.join(app.config.dataDir, "uploads", userId), { recursive: true, force: true });
    app.outbox.removeFor({ userId, email: ctx.user.email, shared: mailboxShared(db, ctx.user.email) });
    // The overwritten pages reach the database file and the write-ahead log is emptied, so no copy of
    // the account's rows stays on disk.
    db.pragma("wal_checkpoint(TRUNCATE)");
    endSession(ctx);
    return { message: DELETED_MESSAGE[requestUiLocale(ctx.req)] };
  });
}
