// Onboarding: the five-question survey, completion, and the demonstration's first breakdown of a task.
import { HttpError, isPlainObject } from "../lib/http.mjs";
import { newId } from "../lib/crypto.mjs";
import { nowIso } from "../lib/db.mjs";
import { inLocale, requestContentLocale } from "../lib/locale.mjs";
import { SURVEY_KEYS, surveyRecord } from "../lib/survey.mjs";

export const migrations = [
  {
    id: "onboarding-001-surveys",
    sql: `
      CREATE TABLE onboarding_surveys (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL UNIQUE REFERENCES users(id) ON DELETE CASCADE,
        answers TEXT NOT NULL,
        notification_enabled INTEGER NOT NULL DEFAULT 0,
        completed_demo INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
    `,
  },
];

function readAnswers(value) {
  if (!isPlainObject(value)) throw new HttpError(422, "validation_failed", { field: "answers" });
  const answers = {};
  for (const key of Object.keys(value)) {
    if (!SURVEY_KEYS.includes(key)) throw new HttpError(422, "validation_failed", { field: `answers.${key}` });
  }
  for (const key of SURVEY_KEYS) {
    const answer = value[key] ?? null;
    if (answer !== null && !(Number.isInteger(answer) && answer >= 0 && answer <= 3)) {
      throw new HttpError(422, "validation_failed", { field: `answers.${key}` });
    }
    answers[key] = answer;
  }
  return answers;
}

function readFlag(value, field) {
  if (value === undefined) return false;
  if (typeof value !== "boolean") throw new HttpError(422, "validation_failed", { field });
  return value;
}

// Step texts of the demonstration's breakdown, per content locale; "{title}" is the user's task.
const DECOMPOSE_STEPS = {
  "en-US": [
    'Open what you need for "{title}" and put it in front of you',
    'Spend 10 minutes on the smallest part of "{title}"',
    "Write down what is left and what comes next",
    'Finish the rest of "{title}" in one more focused round',
  ],
  "zh-CN": [
    "打开「{title}」需要的东西，放在面前",
    "花 10 分钟做「{title}」里最小的一部分",
    "写下还剩什么、下一步做什么",
    "再专注一轮，完成「{title}」剩下的部分",
  ],
  "fr-FR": [
    "Ouvrez ce qu'il faut pour « {title} » et placez-le devant vous",
    "Consacrez 10 minutes à la plus petite partie de « {title} »",
    "Notez ce qui reste et la prochaine étape",
    "Terminez « {title} » en une autre session de concentration",
  ],
  "es-ES": [
    "Abre lo que necesitas para «{title}» y ponlo delante de ti",
    "Dedica 10 minutos a la parte más pequeña de «{title}»",
    "Anota lo que falta y cuál es el siguiente paso",
    "Termina «{title}» en otra ronda de concentración",
  ],
};

export function decomposeTitle(title, locale) {
  const steps = inLocale(DECOMPOSE_STEPS, locale).map((text, index) => ({
    id: newId(),
    title: text.replaceAll("{title}", title),
    order: index + 1,
    is_mva: index === 0,
  }));
  return { title, mva_step_id: steps[0].id, steps };
}

export function register(router, app) {
  const { db } = app;
  const findSurvey = (userId) => db.prepare("SELECT * FROM onboarding_surveys WHERE user_id = ?").get(userId);

  router.get("/onboarding/status", (ctx) => {
    const survey = findSurvey(ctx.user.id);
    return {
      onboarding_completed: Boolean(ctx.user.onboarding_completed_at),
      completed_at: ctx.user.onboarding_completed_at ?? null,
      survey_id: survey?.id ?? null,
    };
  });

  router.get("/onboarding/survey", (ctx) => {
    const survey = findSurvey(ctx.user.id);
    if (!survey) throw new HttpError(404, "survey_not_found");
    return surveyRecord(survey);
  });

  // One survey per account: answering again updates it.
  router.post("/onboarding/survey", (ctx) => {
    if (!isPlainObject(ctx.body)) throw new HttpError(422, "invalid_body");
    const answers = readAnswers(ctx.body.answers ?? {});
    const notification = readFlag(ctx.body.notification_enabled, "notification_enabled");
    const completedDemo = readFlag(ctx.body.completed_demo, "completed_demo");
    const now = nowIso();
    db.prepare(
      `INSERT INTO onboarding_surveys (id, user_id, answers, notification_enabled, completed_demo, created_at, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, ?)
       ON CONFLICT(user_id) DO UPDATE SET answers = excluded.answers,
         notification_enabled = excluded.notification_enabled,
         completed_demo = excluded.completed_demo, updated_at = excluded.updated_at`,
    ).run(newId(), ctx.user.id, JSON.stringify(answers), notification ? 1 : 0, completedDemo ? 1 : 0, now, now);
    return surveyRecord(findSurvey(ctx.user.id));
  });

  router.post("/onboarding/complete", (ctx) => {
    const body = ctx.body ?? {};
    if (!isPlainObject(body)) throw new HttpError(422, "invalid_body");
    if (body.survey_id !== undefined && body.survey_id !== null) {
      const survey = findSurvey(ctx.user.id);
      if (!survey || survey.id !== body.survey_id) throw new HttpError(404, "survey_not_found");
    }
    const now = nowIso();
    db.prepare("UPDATE users SET onboarding_completed_at = COALESCE(onboarding_completed_at, ?) WHERE id = ?").run(now, ctx.user.id);
    const completedAt = db.prepare("SELECT onboarding_completed_at FROM users WHERE id = ?").pluck().get(ctx.user.id);
    return { onboarding_completed: true, completed_at: completedAt };
  });

  router.post("/onboarding/task-decompose", (ctx) => {
    const title = isPlainObject(ctx.body) && typeof ctx.body.title === "string" ? ctx.body.title.trim() : "";
    if (!title || title.length > 500) throw new HttpError(422, "validation_failed", { field: "title" });
    return { task: decomposeTitle(title, requestContentLocale(ctx.req)) };
  });
}
