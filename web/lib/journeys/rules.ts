import type { Journey, JourneyStage, JourneySummary, JourneyTheme } from "@/lib/journeys/records";

const THEME_WORDS: Array<[JourneyTheme, string[]]> = [
  ["fitness", ["运动", "健身", "训练", "跑步", "力量", "体重", "减脂", "增肌", "fitness", "gym", "run", "workout"]],
  ["learning", ["学习", "技能", "课程", "考试", "python", "读书", "论文", "study", "learn", "course", "skill"]],
  ["work", ["工作", "项目", "产品", "创业", "交付", "客户", "project", "launch", "delivery", "roadmap", "product"]],
];

// The theme from the journey's words; the first group with a match wins, "life" when none does.
export function themeFromText(...parts: Array<string | null | undefined>): JourneyTheme {
  const text = parts.filter(Boolean).join(" ").toLowerCase();
  for (const [theme, words] of THEME_WORDS) if (words.some((w) => text.includes(w))) return theme;
  return "life";
}

const THEMES: readonly JourneyTheme[] = ["fitness", "learning", "work", "life"];

// A journey's theme, the same on its card and on its own page: the category chosen at creation when it
// is one we know, else the theme its words suggest.
export const journeyTheme = (j: Pick<JourneySummary, "category" | "title" | "target_outcome" | "description">): JourneyTheme =>
  j.category && THEMES.includes(j.category) ? j.category : themeFromText(j.title, j.target_outcome, j.description);

export type JourneyFilter = "recent" | "risk" | "paused";

const RISK_RANK: Record<string, number> = { high: 3, medium: 2, low: 1 };
const timeOf = (value: string | null) => {
  const ms = value ? Date.parse(value) : Number.NaN;
  return Number.isNaN(ms) ? Number.NEGATIVE_INFINITY : ms;
};

export function visibleJourneys(journeys: JourneySummary[], search: string, filter: JourneyFilter): JourneySummary[] {
  const needle = search.trim().toLowerCase();
  let list = journeys;
  if (needle) {
    list = list.filter((j) => [j.title, j.description ?? "", j.target_outcome ?? "", j.current_stage?.title ?? ""].join(" ").toLowerCase().includes(needle));
  }
  if (filter === "paused") list = list.filter((j) => j.status === "paused");
  return [...list].sort((a, b) => {
    if (filter === "risk") {
      const byRisk = (RISK_RANK[b.risk_level] ?? 0) - (RISK_RANK[a.risk_level] ?? 0);
      if (byRisk) return byRisk;
      const byCheckins = b.pending_checkin_count - a.pending_checkin_count;
      if (byCheckins) return byCheckins;
    }
    if (a.status !== b.status && (a.status === "active" || b.status === "active")) return a.status === "active" ? -1 : 1;
    const ta = timeOf(a.latest_recorded_at);
    const tb = timeOf(b.latest_recorded_at);
    return ta === tb ? 0 : tb > ta ? 1 : -1;
  });
}

export const cardBarPercent = (progress: number) => Math.max(8, progress);

export function detailBars(progress: number): { inner: number; outer: number } {
  return { inner: Math.min(100, Math.max(4, 0.4 * progress)), outer: Math.max(6, progress) };
}

export type CardStatusTile = "paused" | "checkins" | "risk" | "stable";

export function cardStatusTile(j: Pick<JourneySummary, "status" | "pending_checkin_count" | "risk_level">): CardStatusTile {
  if (j.status === "paused") return "paused";
  if (j.pending_checkin_count > 0) return "checkins";
  if (j.risk_level === "high") return "risk";
  return "stable";
}

// Keeps the chosen stage across reloads; else the first active one, else the first.
export function selectStage(journey: Journey, selectedId: string | null): string | null {
  if (selectedId && journey.stages.some((s) => s.id === selectedId)) return selectedId;
  return (journey.stages.find((s) => s.status === "active") ?? journey.stages[0])?.id ?? null;
}

export function currentStage(journey: Journey, selectedId: string | null): JourneyStage | null {
  return journey.stages.find((s) => s.id === selectedId) ?? journey.stages.find((s) => s.status === "active") ?? journey.stages[0] ?? null;
}

const pad = (n: number) => String(n).padStart(2, "0");

// A stored ISO date-time as the text of a local date-time input; empty when absent or unreadable.
export function toLocalInput(value: string | null | undefined): string {
  if (!value) return "";
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return "";
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
}
