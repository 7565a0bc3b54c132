"use client";

import { Info } from "lucide-react";
import { useTranslations } from "next-intl";
import { ReviewCard } from "@/components/review/ReviewCard";
import { polygon, RADAR_AXES, type RadarAxis, strengthAndWeakness } from "@/lib/review/rules";

export type TraitRadar = Partial<Record<RadarAxis, number>> & { strength?: string; weakness?: string };

const LABEL_KEYS: Record<RadarAxis, string> = {
  quick_start: "quickStart",
  continuous_completion: "continuousCompletion",
  time_on_track: "timeOnTrack",
  thought_capture: "thoughtCapture",
  record_count: "recordCount",
};
const LABEL_AT: Array<[number, number, "middle" | "start" | "end"]> = [
  [100, 10, "middle"],
  [185, 75, "middle"],
  [147, 178, "middle"],
  [53, 178, "middle"],
  [15, 75, "middle"],
];
const GRID = [1, 0.8, 0.6, 0.4, 0.2];
const GRID_OPACITY = [1, 0.85, 0.7, 0.55, 0.4];

export function TraitRadarChart({ data }: { data: TraitRadar }) {
  const t = useTranslations("TraitRadarChart");
  const label = (axis: RadarAxis) => t(`labels.${LABEL_KEYS[axis]}`);
  const scores = RADAR_AXES.map((axis) => (typeof data[axis] === "number" ? (data[axis] as number) : 0));
  const named = strengthAndWeakness(data);
  const corners = polygon(scores.map((s) => s / 100)).split(" ");
  return (
    <ReviewCard
      title={t("title")}
      testId="trait-radar"
      action={
        <button type="button" title={t("info")} aria-label={t("info")} className="rounded-full p-1 text-muted hover:text-ink">
          <Info className="h-4 w-4" aria-hidden />
        </button>
      }
    >
      <svg viewBox="0 0 200 200" className="mx-auto w-full max-w-72 overflow-visible" role="img" aria-label={t("title")}>
        {GRID.map((f, i) => (
          <polygon key={f} points={polygon(Array(5).fill(f))} fill="none" stroke="currentColor" className="text-line" strokeOpacity={GRID_OPACITY[i]} />
        ))}
        {RADAR_AXES.map((axis, i) => {
          const [x, y] = polygon([1, 1, 1, 1, 1]).split(" ")[i].split(",");
          return <line key={axis} x1={100} y1={100} x2={x} y2={y} stroke="currentColor" className="text-line" />;
        })}
        <polygon points={corners.join(" ")} className="fill-brand/30 stroke-brand" strokeWidth={2} />
        {corners.map((c, i) => {
          const [x, y] = c.split(",");
          return <circle key={RADAR_AXES[i]} cx={x} cy={y} r={3} className="fill-brand" />;
        })}
        {RADAR_AXES.map((axis, i) => (
          <text
            key={axis}
            x={LABEL_AT[i][0]}
            y={LABEL_AT[i][1]}
            textAnchor={LABEL_AT[i][2]}
            dominantBaseline="middle"
            className="fill-current text-[9px] text-muted"
          >
            {label(axis)}
          </text>
        ))}
      </svg>
      <dl className="grid grid-cols-2 gap-3 text-sm">
        <div className="rounded-2xl bg-emerald-500/10 p-3">
          <dt className="text-xs text-muted">{t("strength")}</dt>
          <dd className="font-semibold text-ink" data-testid="radar-strength">
            {named ? label(named.strength) : (data.strength ?? "")}
          </dd>
        </div>
        <div className="rounded-2xl bg-rose-500/10 p-3">
          <dt className="text-xs text-muted">{t("weakness")}</dt>
          <dd className="font-semibold text-ink" data-testid="radar-weakness">
            {named ? label(named.weakness) : (data.weakness ?? "")}
          </dd>
        </div>
      </dl>
    </ReviewCard>
  );
}
