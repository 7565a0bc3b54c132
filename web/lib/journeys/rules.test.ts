import { describe, expect, it } from "vitest";
import type { JourneySummary } from "@/lib/journeys/records";
import { cardBarPercent, cardStatusTile, detailBars, journeyTheme, selectStage, themeFromText, toLocalInput, visibleJourneys } from "@/lib/journeys/rules";

const journey = (over: Partial<JourneySummary>): JourneySummary => ({
  id: "j",
  title: "",
  description: null,
  target_outcome: null,
  category: null,
  status: "active",
  current_stage: null,
  progress_percent: 0,
  pending_task_count: 0,
  pending_checkin_count: 0,
  risk_level: "low",
  latest_recorded_at: null,
  ...over,
});

describe("journey theme", () => {
  it.each([
    ["Morning run", "fitness"],
    ["Sunday brunch", "fitness"],
    ["论文写作", "learning"],
    ["Python basics", "learning"],
    ["Ship the product ROADMAP", "work"],
    ["Sleep earlier", "life"],
    ["Study at the gym", "fitness"],
  ])("%s -> %s", (title, theme) => expect(themeFromText(title)).toBe(theme));

  it.each([
    [{ title: "Morning run", category: "work" }, "work"],
    [{ title: "Sleep earlier", category: "learning" }, "learning"],
    [{ title: "x", target_outcome: "learn French" }, "learning"],
    [{ title: "Morning run", category: "unknown" }, "fitness"],
  ])("a chosen category wins over the words, and an unknown one leaves them to decide: %j -> %s", (fields, theme) => {
    expect(journeyTheme(journey(fields as Parameters<typeof journey>[0]))).toBe(theme);
  });
});

describe("dashboard list", () => {
  const list = [
    journey({ id: "low5", risk_level: "low", pending_checkin_count: 5, latest_recorded_at: "2026-01-05T00:00:00Z" }),
    journey({ id: "high0", risk_level: "high", pending_checkin_count: 0, latest_recorded_at: "2026-01-01T00:00:00Z" }),
    journey({ id: "paused", status: "paused", risk_level: "medium", latest_recorded_at: "2026-01-09T00:00:00Z", title: "Read" }),
    journey({ id: "medOld", risk_level: "medium", latest_recorded_at: null, current_stage: { title: "Base camp" } }),
    journey({ id: "medNew", risk_level: "medium", latest_recorded_at: "2026-01-03T00:00:00Z" }),
  ];
  it.each([
    ["recent", "", ["low5", "medNew", "high0", "medOld", "paused"]],
    ["risk", "", ["high0", "medNew", "medOld", "paused", "low5"]],
    ["paused", "", ["paused"]],
    ["recent", "   ", ["low5", "medNew", "high0", "medOld", "paused"]],
    ["recent", " base CAMP", ["medOld"]],
  ] as const)("filter %s, search %j", (filter, search, ids) => {
    expect(visibleJourneys(list, search, filter).map((j) => j.id)).toEqual(ids);
  });
});

describe("bars and tiles", () => {
  it.each([
    [3, 8, 4, 6],
    [50, 50, 20, 50],
    [100, 100, 40, 100],
  ])("progress %i: card %i, inner %i, outer %i", (p, card, inner, outer) => {
    expect(cardBarPercent(p)).toBe(card);
    expect(detailBars(p)).toEqual({ inner, outer });
  });

  it.each([
    [{ status: "paused", pending_checkin_count: 2, risk_level: "high" }, "paused"],
    [{ status: "active", pending_checkin_count: 1, risk_level: "high" }, "checkins"],
    [{ status: "active", pending_checkin_count: 0, risk_level: "high" }, "risk"],
    [{ status: "active", pending_checkin_count: 0, risk_level: "medium" }, "stable"],
  ] as const)("%j -> %s", (j, tile) => expect(cardStatusTile(j)).toBe(tile));
});

describe("detail view", () => {
  const stages = [
    { id: "a", status: "upcoming" },
    { id: "b", status: "active" },
  ].map((s, i) => ({ ...s, title: s.id, description: null, target_outcome: null, target_end_at: null, order_index: i, tasks: [] }));
  const detail = {
    id: "j",
    title: "",
    description: null,
    target_outcome: null,
    target_end_at: null,
    category: null,
    status: "active" as const,
    progress_percent: 0,
    stages,
  };

  it("selects the first active stage, keeps a chosen one, falls back to the first", () => {
    expect(selectStage(detail, null)).toBe("b");
    expect(selectStage(detail, "a")).toBe("a");
    expect(selectStage(detail, "gone")).toBe("b");
    expect(selectStage({ ...detail, stages: stages.map((s) => ({ ...s, status: "paused" })) }, null)).toBe("a");
    expect(selectStage({ ...detail, stages: [] }, "a")).toBeNull();
  });

  it("fills a local date-time input from a stored time", () => {
    const local = new Date(2026, 3, 9, 7, 5);
    expect(toLocalInput(local.toISOString())).toBe("2026-04-09T07:05");
    expect(toLocalInput(null)).toBe("");
    expect(toLocalInput("soon")).toBe("");
  });
});
