import { describe, expect, it } from "vitest";
import {
  activeStreak,
  anomalies,
  barHeight,
  chartScale,
  checkinRate,
  combineSeries,
  type JourneyReviewEntry,
  type JourneyTrendPoint,
  previousWindow,
  rateChange,
  recentWindow,
  scopeOf,
  shownRate,
  suggestions,
} from "@/lib/journeys/review";

const pt = (done: number, total: number, actions = 0, week = "2026-01-05"): JourneyTrendPoint => ({
  week_start: week,
  action_completed_count: actions,
  checkin_completed_count: done,
  checkin_total_count: total,
});

const entry = (over: Partial<JourneyReviewEntry>): JourneyReviewEntry => ({
  id: "j",
  title: "J",
  status: "active",
  progress_percent: 0,
  risk_level: "low",
  risk_reason: "on_track",
  pending_checkin_count: 0,
  latest_record_age_days: 0,
  checkin_completion_rate: 1,
  current_stage_title: null,
  trend_points: [],
  ...over,
});

describe("series figures", () => {
  it("rate, change and windows for the week and the month", () => {
    const series = [pt(3, 4), pt(1, 4)];
    expect(shownRate(series, "week", 0.9)).toBe(0.25);
    expect(rateChange(series, "week")).toBe(-0.5);
    expect(shownRate(series, "month", 0.9)).toBe(0.5);
    expect(rateChange(series, "month")).toBeNull();
    expect(shownRate([], "week", 0.9)).toBe(0.9);
  });

  it.each([
    [4, "month", 4, 0],
    [5, "month", 4, 1],
    [9, "month", 4, 4],
    [1, "week", 1, 0],
    [2, "week", 1, 1],
  ] as const)("%i points, %s: recent %i, previous %i", (n, period, recent, previous) => {
    const points = Array.from({ length: n }, (_, i) => pt(i, 10));
    expect(recentWindow(points, period)).toHaveLength(recent);
    expect(previousWindow(points, period)).toHaveLength(previous);
    if (n === 5) expect(previousWindow(points, "month")).toEqual([points[0]]);
  });

  it("rate is 0 without due check-ins; the streak stops at an empty week", () => {
    expect(checkinRate([pt(0, 0), pt(0, 0)])).toBe(0);
    expect(activeStreak([pt(1, 1), pt(0, 1), pt(0, 1, 2), pt(1, 1)])).toBe(2);
    expect(activeStreak([])).toBe(0);
  });

  it("combines journeys by position, takes the first week label present, and scales bars", () => {
    const long = entry({ id: "a", trend_points: Array.from({ length: 8 }, (_, i) => pt(1, 2, 1, `w${i}`)) });
    const short = entry({ id: "b", trend_points: Array.from({ length: 4 }, () => pt(2, 2, 3, "other")) });
    const series = combineSeries([short, long]);
    expect(series).toHaveLength(8);
    expect(series[0]).toEqual(pt(3, 4, 4, "other"));
    expect(series[5]).toEqual(pt(1, 2, 1, "w5"));
    expect(chartScale(series)).toBe(4);
    expect(chartScale([])).toBe(1);
    expect([barHeight(0, 4), barHeight(1, 40), barHeight(3, 4)]).toEqual([0, 10, 75]);
  });

  it("a chosen journey narrows the scope; an unknown one keeps all", () => {
    const data = {
      has_data: true,
      stats: { active_journeys: 2, active_stages: 1, risk_journeys: 0, checkin_completion_rate: 0 },
      journeys: [entry({ id: "a" }), entry({ id: "b" })],
    };
    expect(scopeOf(data, "b").map((j) => j.id)).toEqual(["b"]);
    expect(scopeOf(data, "zz").map((j) => j.id)).toEqual(["a", "b"]);
  });
});

describe("suggestions", () => {
  const ready = (progress: number) => entry({ id: "ready", progress_percent: progress, trend_points: [pt(0, 0), pt(2, 2, 1), pt(3, 4), pt(4, 4, 1)] });

  it.each([
    [{ latest_record_age_days: 3, checkin_completion_rate: 0.7 }, false],
    [{ latest_record_age_days: 3, checkin_completion_rate: 0.59 }, true],
    [{ latest_record_age_days: 7, checkin_completion_rate: 1 }, true],
    [{ risk_level: "medium" }, true],
  ])("reduceScope for %j: %s", (over, named) => {
    const kinds = suggestions([entry({ id: "x", ...over })]).map((s) => s.kind);
    expect(kinds.includes("reduceScope")).toBe(named);
  });

  it("advanceStage needs 60 % progress with 9 of 10 check-ins, actions and a streak of two", () => {
    expect(suggestions([ready(60)]).map((s) => s.id)).toEqual(["ready-advance-stage"]);
    expect(suggestions([ready(59)]).map((s) => s.id)).toEqual(["ready-protect-cadence"]);
  });

  it("the oldest strained journey is named, ties broken by due check-ins; protectCadence only alone", () => {
    const list = [
      entry({ id: "a", risk_level: "high", latest_record_age_days: 4, pending_checkin_count: 1 }),
      entry({ id: "b", risk_level: "high", latest_record_age_days: 4, pending_checkin_count: 3 }),
      entry({ id: "c", risk_level: "high", latest_record_age_days: null, pending_checkin_count: 9 }),
    ];
    expect(suggestions(list).map((s) => s.id)).toEqual(["b-reduce-scope"]);
    expect(suggestions([])).toEqual([]);
  });

  it("both first two can name the same journey", () => {
    const both = { ...ready(80), risk_level: "medium" };
    expect(suggestions([both]).map((s) => s.kind)).toEqual(["reduceScope", "advanceStage"]);
  });
});

describe("anomalies", () => {
  it("names the oldest silent journey, the biggest drop and the most due check-ins", () => {
    const list = [
      entry({ id: "old", latest_record_age_days: 9, trend_points: [pt(2, 4), pt(1, 4)] }),
      entry({ id: "older", latest_record_age_days: 12, pending_checkin_count: 2 }),
      entry({ id: "drop", trend_points: [pt(4, 4), pt(1, 4)], pending_checkin_count: 2, latest_record_age_days: 1 }),
      entry({ id: "zero", trend_points: [pt(0, 0), pt(0, 0)] }),
    ];
    const found = anomalies(list);
    expect(found.map((a) => a.id)).toEqual(["older-disconnected", "drop-drop", "older-stale"]);
    const drop = found[1];
    expect(drop.kind === "checkinDrop" && [drop.previousRate, drop.currentRate]).toEqual([1, 0.25]);
  });

  it("a journey without due check-ins never counts as a drop", () => {
    expect(anomalies([entry({ trend_points: [pt(0, 0), pt(0, 0)] })])).toEqual([]);
  });
});
