// The onboarding page's state rules: steps, the local draft, answers and the demonstration's first steps.

export const ONBOARDING_DRAFT_STORAGE_KEY = "vantel-app-web:onboarding:draft:v1";
export const LAST_STEP = 7;
export const ACCOUNT_STEP = 1;
export const FIRST_QUESTION_STEP = 2;

export const SURVEY_QUESTIONS = [
  { key: "q_start_difficulty", messages: "startDifficulty" },
  { key: "q_next_step_unclear", messages: "nextStepUnclear" },
  { key: "q_time_blindness", messages: "timeBlindness" },
  { key: "q_easy_distraction", messages: "easyDistraction" },
  { key: "q_forgetfulness", messages: "forgetfulness" },
] as const;

export type SurveyKey = (typeof SURVEY_QUESTIONS)[number]["key"];
export type SurveyAnswer = 0 | 1 | 2 | 3 | null;
export type SurveyAnswers = Record<SurveyKey, SurveyAnswer>;

export const SURVEY_OPTIONS = [
  { value: 0, messages: "never" },
  { value: 1, messages: "sometimes" },
  { value: 2, messages: "often" },
  { value: 3, messages: "always" },
] as const;

// What the user chose that the service has not confirmed yet: answer keys and "notification_enabled".
// A stored survey that loads later fills everything else, never these.
export const NOTIFICATION_CHOICE = "notification_enabled";

export type OnboardingDraft = {
  currentStep: number;
  surveyAnswers: SurveyAnswers;
  notificationEnabled: boolean;
  completedDemo: boolean;
  unsaved: string[];
  updatedAt: string;
};

export function emptyAnswers(): SurveyAnswers {
  return {
    q_start_difficulty: null,
    q_next_step_unclear: null,
    q_time_blindness: null,
    q_easy_distraction: null,
    q_forgetfulness: null,
  };
}

export function clampStep(value: number): number {
  if (!Number.isFinite(value)) return 0;
  return Math.min(LAST_STEP, Math.max(0, Math.trunc(value)));
}

// The `step` query parameter: decimal digits only; anything else counts as absent.
export function parseStepParam(value: string | null | undefined): number | null {
  const text = value?.trim() ?? "";
  if (!/^\d{1,6}$/.test(text)) return null;
  return clampStep(Number(text));
}

function isAnswer(value: unknown): value is SurveyAnswer {
  return value === null || (Number.isInteger(value) && (value as number) >= 0 && (value as number) <= 3);
}

// Values of `source` for the five known keys replace those of `base`; missing or invalid ones keep it, and
// so do the keys in `keep`.
export function mergeAnswers(base: SurveyAnswers, source: unknown, keep: ReadonlySet<string> = new Set()): SurveyAnswers {
  const merged = { ...base };
  if (typeof source !== "object" || source === null || Array.isArray(source)) return merged;
  const record = source as Record<string, unknown>;
  for (const { key } of SURVEY_QUESTIONS) {
    if (keep.has(key)) continue;
    if (Object.prototype.hasOwnProperty.call(record, key) && isAnswer(record[key])) merged[key] = record[key];
  }
  return merged;
}

// A draft counts only as a whole: it must parse, with a numeric step and an answers object.
export function parseDraft(text: string | null): Omit<OnboardingDraft, "updatedAt"> | null {
  if (!text) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null) return null;
  const draft = parsed as Record<string, unknown>;
  if (typeof draft.currentStep !== "number") return null;
  if (typeof draft.surveyAnswers !== "object" || draft.surveyAnswers === null) return null;
  const surveyAnswers = mergeAnswers(emptyAnswers(), draft.surveyAnswers);
  const known = new Set<string>([...SURVEY_QUESTIONS.map(({ key }) => key), NOTIFICATION_CHOICE]);
  // A draft kept before unsaved choices were noted: every answer in it counts as the user's own.
  const unsaved = Array.isArray(draft.unsaved)
    ? draft.unsaved.filter((key): key is string => typeof key === "string" && known.has(key))
    : SURVEY_QUESTIONS.map(({ key }) => key).filter((key) => surveyAnswers[key] !== null);
  return {
    currentStep: clampStep(draft.currentStep),
    surveyAnswers,
    notificationEnabled: Boolean(draft.notificationEnabled),
    completedDemo: Boolean(draft.completedDemo),
    unsaved: Array.from(new Set(unsaved)),
  };
}

// Each account keeps its own draft; the draft of a visitor not signed in is kept under the plain key,
// and the account that signs in from it takes it over (the detour through sign-in) unless it has its own.
export function draftKey(userId: string | null): string {
  return userId === null ? ONBOARDING_DRAFT_STORAGE_KEY : `${ONBOARDING_DRAFT_STORAGE_KEY}:user:${encodeURIComponent(userId)}`;
}

function readKey(key: string): Omit<OnboardingDraft, "updatedAt"> | null {
  try {
    return parseDraft(window.localStorage.getItem(key));
  } catch {
    return null;
  }
}

// The draft shown to `userId` (null: not signed in), and whether it is the visitor's draft taken over.
export function readDraft(userId: string | null): { draft: Omit<OnboardingDraft, "updatedAt"> | null; adopted: boolean } {
  const own = readKey(draftKey(userId));
  if (own || userId === null) return { draft: own, adopted: false };
  const visitor = readKey(draftKey(null));
  return { draft: visitor, adopted: visitor !== null };
}

export function writeDraft(userId: string | null, draft: Omit<OnboardingDraft, "updatedAt">): void {
  try {
    const full: OnboardingDraft = { ...draft, updatedAt: new Date().toISOString() };
    window.localStorage.setItem(draftKey(userId), JSON.stringify(full));
  } catch {
    // a draft that cannot be kept only costs the progress on reload
  }
}

export function removeDraft(userId: string | null): void {
  try {
    window.localStorage.removeItem(draftKey(userId));
  } catch {
    // nothing to keep
  }
}

export function displayedStep(index: number, signedIn: boolean): number {
  if (signedIn) return index === ACCOUNT_STEP ? FIRST_QUESTION_STEP : index;
  return index === 0 ? 0 : ACCOUNT_STEP;
}

// Where sign-in from the account step comes back to: the step reached, at least the first question.
export function accountReturnPath(index: number): string {
  return `/onboarding?step=${index > ACCOUNT_STEP ? index : FIRST_QUESTION_STEP}`;
}
export const ACCOUNT_FAILURE_PATH = "/onboarding?step=1";

export type DecomposedStep = { id?: unknown; title?: unknown; order?: unknown; is_mva?: unknown };
export type DecomposedTask = { title?: unknown; mva_step_id?: unknown; steps?: unknown };

export type Suggestion = { firstStep: string; nextSteps: string[] };

const text = (value: unknown) => (typeof value === "string" ? value : "");
const orderOf = (step: DecomposedStep) => (typeof step.order === "number" && Number.isFinite(step.order) ? step.order : 0);

// The first step is the one marked, else the one the task names, else the first by order.
export function suggestionFromTask(task: DecomposedTask): Suggestion {
  const steps = (Array.isArray(task.steps) ? task.steps : [])
    .filter((s): s is DecomposedStep => typeof s === "object" && s !== null)
    .slice(0, 100)
    .sort((a, b) => orderOf(a) - orderOf(b));
  const first =
    steps.find((s) => s.is_mva === true) ??
    (task.mva_step_id !== undefined && task.mva_step_id !== null ? steps.find((s) => s.id === task.mva_step_id) : undefined) ??
    steps[0];
  const firstStep = text(first?.title).trim() ? text(first?.title) : text(task.title);
  const nextSteps = steps
    .filter((s) => s !== first)
    .map((s) => text(s.title))
    .filter((title) => title.trim() !== "")
    .slice(0, 3);
  return { firstStep, nextSteps };
}

export type Scenario = "report" | "room" | "slides" | "generic";

// The built-in suggestion when no task came back: a few words in the languages we speak pick a scene.
export function scenarioFor(input: string): Scenario {
  const lower = input.toLowerCase();
  if (input.includes("周报") || ["report", "rapport", "informe"].some((w) => lower.includes(w))) return "report";
  if (input.includes("房间") || input.includes("收拾") || ["room", "habitaci", "chambre"].some((w) => lower.includes(w))) return "room";
  if (input.includes("PPT") || ["slides", "diapo"].some((w) => lower.includes(w))) return "slides";
  return "generic";
}
