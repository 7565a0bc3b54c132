// Styles of the four inbox categories; anything else is shown like "pending" under its own name. The
// dark theme lightens the text so that it stays readable on the tinted chips.
export const CATEGORY_STYLES: Record<string, { border: string; badge: string; button: string }> = {
  task: { border: "border-l-brand", badge: "bg-brand/15 text-brand-deep", button: "border-brand bg-brand/10 text-brand-deep" },
  reminder: {
    border: "border-l-emerald-500",
    badge: "bg-emerald-500/15 text-emerald-700 dark:text-emerald-300",
    button: "border-emerald-500 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300",
  },
  idea: {
    border: "border-l-sky-500",
    badge: "bg-sky-500/15 text-sky-700 dark:text-sky-300",
    button: "border-sky-500 bg-sky-500/10 text-sky-700 dark:text-sky-300",
  },
  pending: {
    border: "border-l-violet-500",
    badge: "bg-violet-500/15 text-violet-700 dark:text-violet-300",
    button: "border-violet-500 bg-violet-500/10 text-violet-700 dark:text-violet-300",
  },
};

export const styleOf = (category: string) => CATEGORY_STYLES[category] ?? CATEGORY_STYLES.pending;

export const isKnownCategory = (category: string) => Object.hasOwn(CATEGORY_STYLES, category);

export type InboxItem = {
  id: string;
  content: string;
  category: string;
  source: string;
  voice_transcript: string | null;
  task_id: string | null;
  created_at: string;
};
