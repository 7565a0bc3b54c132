// The journey review's figures, computed in the page from the service's weekly points.
export type JourneyTrendPoint = {
  week_start: string;
  action_completed_count: number;
  checkin_completed_count: number;
  checkin_total_count: number;
};

export type JourneyReviewEntry = {
  id: string;
  title: string;
  status: string;
  progress_percent: number;
  risk_level: string;
  risk_reason: string;
  pending_checkin_count: number;
  latest_record_age_days: number | null;
  checkin_completion_rate: number;
  current_stage_title: string | null;
  trend_points?: JourneyTrendPoint[];
};

export type JourneyWeeklyReview = {
  has_data: boolean;
  stats: { active_journeys: number; active_stages: number; risk_journeys: number; checkin_completion_rate: number };
  journeys: JourneyReviewEntry[];
};

export type ReviewPeriod = "week" | "month";

export const pointsOf = (j: JourneyReviewEntry) => j.trend_points ?? [];
export const ageOf = (j: JourneyReviewEntry) => j.latest_record_age_days ?? 0;

export function checkinRate(points: JourneyTrendPoint[]): number {
  const total = points.reduce((s, p) => s + p.checkin_total_count, 0);
  if (total <= 0) return 0;
  return points.reduce((s, p) => s + p.checkin_completed_count, 0) / total;
}

export const completedActions = (points: JourneyTrendPoint[]) => points.reduce((s, p) => s + p.action_completed_count, 0);

export function activeStreak(points: JourneyTrendPoint[]): number {
  let streak = 0;
  for (let i = points.length - 1; i >= 0; i--) {
    if (points[i].action_completed_count + points[i].checkin_completed_count > 0) streak++;
    else break;
  }
  return streak;
}

export function recentWindow(points: JourneyTrendPoint[], period: ReviewPeriod): JourneyTrendPoint[] {
  return period === "week" ? points.slice(-1) : points.slice(-4);
}

export function previousWindow(points: JourneyTrendPoint[], period: ReviewPeriod): JourneyTrendPoint[] {
  const n = points.length;
  if (period === "week") return n >= 2 ? [points[n - 2]] : [];
  return n <= 4 ? [] : points.slice(Math.max(0, n - 8), n - 4);
}

export function scopeOf(data: JourneyWeeklyReview, filter: string): JourneyReviewEntry[] {
  const chosen = data.journeys.find((j) => j.id === filter);
  return filter !== "all" && chosen ? [chosen] : data.journeys;
}

// Journeys are lined up by position from their first point, not by date.
export function combineSeries(scope: JourneyReviewEntry[]): JourneyTrendPoint[] {
  const length = Math.max(0, ...scope.map((j) => pointsOf(j).length));
  return Array.from({ length }, (_, i) => {
    const owner = scope.find((j) => pointsOf(j)[i]);
    const point: JourneyTrendPoint = {
      week_start: owner ? (pointsOf(owner)[i].week_start ?? "") : "",
      action_completed_count: 0,
      checkin_completed_count: 0,
      checkin_total_count: 0,
    };
    for (const j of scope) {
      const p = pointsOf(j)[i];
      if (!p) continue;
      point.action_completed_count += p.action_completed_count;
      point.checkin_completed_count += p.checkin_completed_count;
      point.checkin_total_count += p.checkin_total_count;
    }
    return point;
  });
}

export function shownRate(series: JourneyTrendPoint[], period: ReviewPeriod, fallback: number): number {
  return series.length ? checkinRate(recentWindow(series, period)) : fallback;
}

export function rateChange(series: JourneyTrendPoint[], period: ReviewPeriod): number | null {
  const previous = previousWindow(series, period);
  if (!previous.length) return null;
  return checkinRate(recentWindow(series, period)) - checkinRate(previous);
}

export const chartScale = (series: JourneyTrendPoint[]) => Math.max(1, ...series.map((p) => Math.max(p.action_completed_count, p.checkin_completed_count)));

export const barHeight = (count: number, scale: number) => (count > 0 ? Math.max(10, Math.round((count / scale) * 100)) : 0);

// The first best entry by `better` (stable: the service's order decides ties).
function best<T>(list: T[], better: (a: T, b: T) => boolean): T | null {
  let winner: T | null = null;
  for (const item of list) if (winner === null || better(item, winner)) winner = item;
  return winner;
}

export type SuggestionKind = "reduceScope" | "advanceStage" | "protectCadence";
export type Suggestion = { id: string; kind: SuggestionKind; journey: JourneyReviewEntry };

export function suggestions(scope: JourneyReviewEntry[]): Suggestion[] {
  const out: Suggestion[] = [];
  const strained = scope.filter((j) => j.risk_level !== "low" || ageOf(j) >= 7 || j.checkin_completion_rate < 0.6);
  const reduce = best(strained, (a, b) => ageOf(a) > ageOf(b) || (ageOf(a) === ageOf(b) && a.pending_checkin_count > b.pending_checkin_count));
  if (reduce) out.push({ id: `${reduce.id}-reduce-scope`, kind: "reduceScope", journey: reduce });
  const ready = scope.filter((j) => {
    const month = pointsOf(j).slice(-4);
    return (
      j.status === "active" &&
      month.length > 0 &&
      checkinRate(month) >= 0.85 &&
      completedActions(month) > 0 &&
      j.progress_percent >= 60 &&
      activeStreak(pointsOf(j)) >= 2
    );
  });
  const score = (j: JourneyReviewEntry) => checkinRate(pointsOf(j).slice(-4)) + j.progress_percent / 100;
  const advance = best(ready, (a, b) => score(a) > score(b));
  if (advance) out.push({ id: `${advance.id}-advance-stage`, kind: "advanceStage", journey: advance });
  if (!out.length && scope.length) out.push({ id: `${scope[0].id}-protect-cadence`, kind: "protectCadence", journey: scope[0] });
  return out;
}

export type Anomaly =
  | { id: string; kind: "disconnected"; journey: JourneyReviewEntry }
  | { id: string; kind: "checkinDrop"; journey: JourneyReviewEntry; previousRate: number; currentRate: number }
  | { id: string; kind: "progressStale"; journey: JourneyReviewEntry };

export function anomalies(scope: JourneyReviewEntry[]): Anomaly[] {
  const out: Anomaly[] = [];
  const gone = best(
    scope.filter((j) => ageOf(j) >= 7),
    (a, b) => ageOf(a) > ageOf(b),
  );
  if (gone) out.push({ id: `${gone.id}-disconnected`, kind: "disconnected", journey: gone });
  const drops = scope.flatMap((j) => {
    const points = pointsOf(j);
    if (points.length < 2) return [];
    const currentRate = checkinRate(points.slice(-1));
    const previousRate = checkinRate(points.slice(-2, -1));
    return previousRate > 0 && currentRate < previousRate ? [{ journey: j, currentRate, previousRate }] : [];
  });
  const drop = best(drops, (a, b) => a.previousRate - a.currentRate > b.previousRate - b.currentRate);
  if (drop) out.push({ id: `${drop.journey.id}-drop`, kind: "checkinDrop", ...drop });
  const stale = best(
    scope.filter((j) => j.risk_reason === "progress_stale" || j.risk_reason === "checkin_missing" || j.pending_checkin_count > 0),
    (a, b) => a.pending_checkin_count > b.pending_checkin_count || (a.pending_checkin_count === b.pending_checkin_count && ageOf(a) > ageOf(b)),
  );
  if (stale) out.push({ id: `${stale.id}-stale`, kind: "progressStale", journey: stale });
  return out.slice(0, 3);
}
