"use client";

import { Pause, Play } from "lucide-react";
import { useTranslations } from "next-intl";
import { ringDisplay } from "@/lib/focus/rules";
import type { PressProps } from "@/lib/requests/press";

const RADIUS = 88;
const CIRCUMFERENCE = 2 * Math.PI * RADIUS;

// The countdown circle: time left, the filled share of the round, and the pause or play button under it.
// A finished round says so and offers neither: there is nothing left to pause or resume.
export function FocusTimerRing({
  totalSeconds,
  elapsedSeconds,
  running,
  finished = false,
  toggle,
  playLabel,
}: {
  totalSeconds: number;
  elapsedSeconds: number;
  running: boolean;
  finished?: boolean;
  // The pause or play press (the same button, turning into the other).
  toggle: PressProps;
  playLabel?: string;
}) {
  const t = useTranslations("FocusPage.timerRing");
  const { label, fraction } = ringDisplay(totalSeconds, elapsedSeconds);
  return (
    <div className="flex flex-col items-center gap-4">
      <div className="relative aspect-square w-[min(64vw,240px)] sm:w-64">
        <svg viewBox="0 0 200 200" className="h-full w-full -rotate-90" aria-hidden>
          <circle cx="100" cy="100" r={RADIUS} strokeWidth="10" className="fill-none stroke-line" />
          <circle
            cx="100"
            cy="100"
            r={RADIUS}
            strokeWidth="10"
            strokeLinecap="round"
            className="fill-none stroke-brand transition-[stroke-dashoffset] duration-700"
            strokeDasharray={CIRCUMFERENCE}
            strokeDashoffset={CIRCUMFERENCE * (1 - fraction)}
            data-testid="focus-ring-progress"
            data-fraction={fraction.toFixed(4)}
          />
        </svg>
        <div className="absolute inset-0 flex flex-col items-center justify-center">
          <span className="font-mono text-5xl font-semibold tabular-nums text-ink" data-testid="focus-ring-time">
            {label}
          </span>
          <span className="mt-1 text-sm tracking-wide text-muted uppercase">{finished ? t("finished") : running ? t("running") : t("paused")}</span>
        </div>
      </div>
      {finished ? null : (
        <button
          type="button"
          {...toggle}
          aria-label={running ? t("pause") : (playLabel ?? t("resume"))}
          title={running ? t("pause") : (playLabel ?? t("resume"))}
          className={
            running
              ? "inline-flex h-14 w-14 items-center justify-center rounded-full border border-line bg-surface-strong text-ink shadow hover:border-brand/60"
              : "inline-flex h-14 w-14 items-center justify-center rounded-full bg-brand text-on-brand shadow-[0_10px_24px_-12px_rgba(217,119,6,0.9)] hover:bg-brand-strong"
          }
        >
          {running ? <Pause aria-hidden className="h-6 w-6" /> : <Play aria-hidden className="ml-0.5 h-6 w-6" />}
        </button>
      )}
    </div>
  );
}
