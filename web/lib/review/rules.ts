// Numeric rules of the weekly review's cards.

export function focusBars(minutes: number[]): Array<{ height: number; shade: number }> {
  const max = Math.max(1, ...minutes);
  return minutes.map((m) => {
    const height = (m / max) * 100;
    const shade = height > 70 ? 1 : height > 50 ? 0.6 : height > 30 ? 0.4 : height > 10 ? 0.3 : 0.2;
    return { height: Math.max(5, height), shade };
  });
}

export const RADAR_AXES = ["quick_start", "continuous_completion", "time_on_track", "thought_capture", "record_count"] as const;
export type RadarAxis = (typeof RADAR_AXES)[number];

export function radarPoint(axis: number, fraction: number): [number, number] {
  const angle = (2 * Math.PI * axis) / 5 - Math.PI / 2;
  return [100 + Math.cos(angle) * 80 * fraction, 100 + Math.sin(angle) * 80 * fraction];
}

export const polygon = (fractions: number[]) =>
  fractions
    .map((f, i) =>
      radarPoint(i, f)
        .map((v) => v.toFixed(2))
        .join(","),
    )
    .join(" ");

// The axes with the highest and the lowest score (the first on ties); null when a score is missing.
export function strengthAndWeakness(scores: Partial<Record<RadarAxis, unknown>>): { strength: RadarAxis; weakness: RadarAxis } | null {
  const values = RADAR_AXES.map((axis) => scores[axis]);
  if (!values.every((v): v is number => typeof v === "number" && Number.isFinite(v))) return null;
  let hi = 0;
  let lo = 0;
  values.forEach((v, i) => {
    if (v > values[hi]) hi = i;
    if (v < values[lo]) lo = i;
  });
  return { strength: RADAR_AXES[hi], weakness: RADAR_AXES[lo] };
}

export const achievementBar = (progress: number, target: number) => (target > 0 ? Math.min((progress / target) * 100, 100) : 0);
export const remainingCount = (progress: number, target: number) => Math.max(target - progress, 0);
