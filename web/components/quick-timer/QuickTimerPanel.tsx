"use client";

import { useTranslations } from "next-intl";
import { PrimaryButton, SecondaryButton } from "@/components/ui/PrimaryButton";
import { cn } from "@/components/ui/cn";
import { useQuickTimer } from "@/components/quick-timer/QuickTimerProvider";

export const QUICK_TIMER_PRESETS = [5, 10, 30, 60] as const;

const TICKS = Array.from({ length: 60 }, (_, i) => i);

// The dial of the quick timer, with presets; "Start timer" starts the countdown and then calls onStarted.
export function QuickTimerPanel({ onCancel, onStarted }: { onCancel?: () => void; onStarted?: () => void }) {
  const t = useTranslations("QuickTimer");
  const timer = useQuickTimer();

  return (
    <div className="flex flex-col items-center gap-5 p-6" data-testid="quick-timer-panel">
      <p className="flex items-baseline gap-1.5 text-ink" aria-live="polite">
        <span className="text-5xl font-semibold tabular-nums" data-testid="quick-timer-minutes">
          {timer.currentTimerMinutes}
        </span>
        <span className="text-base text-muted">{t("unit.minutesShort")}</span>
      </p>

      <div
        className={cn(
          "relative aspect-square w-56 touch-none select-none rounded-full border border-line bg-surface shadow-inner",
          timer.isDialDragging ? "cursor-grabbing" : "cursor-grab",
        )}
        data-testid="quick-timer-dial"
        onPointerDown={timer.onDialPointerDown}
        onPointerMove={timer.onDialPointerMove}
        onPointerUp={timer.onDialPointerUp}
        onPointerCancel={timer.onDialPointerUp}
      >
        <svg viewBox="0 0 100 100" className="absolute inset-0 h-full w-full" aria-hidden>
          <g transform="rotate(-90 50 50)">
            <path d={timer.progressArcD} className="fill-brand/25" />
          </g>
          {TICKS.map((i) => (
            <line
              key={i}
              x1="50"
              y1={i % 5 === 0 ? 3 : 4.5}
              x2="50"
              y2="8"
              strokeWidth={i % 5 === 0 ? 1 : 0.5}
              className="stroke-muted"
              transform={`rotate(${i * 6} 50 50)`}
            />
          ))}
        </svg>
        <div
          aria-hidden
          className="absolute inset-0"
          style={{
            transform: `rotate(${timer.dialRotation}deg)`,
            transition: timer.isDialDragging ? "none" : "transform 0.4s cubic-bezier(0.34, 1.56, 0.64, 1)",
          }}
        >
          <span className="absolute top-[10%] left-1/2 h-[40%] w-1 -translate-x-1/2 rounded-full bg-brand" />
          <span className="absolute top-[8%] left-1/2 h-4 w-4 -translate-x-1/2 rounded-full border-2 border-white bg-brand shadow" />
        </div>
        <span aria-hidden className="absolute top-1/2 left-1/2 h-5 w-5 -translate-x-1/2 -translate-y-1/2 rounded-full bg-brand-strong" />
      </div>

      <div className="grid w-full grid-cols-4 gap-2">
        {QUICK_TIMER_PRESETS.map((minutes) => (
          <button
            key={minutes}
            type="button"
            onClick={() => timer.setPresetMinutes(minutes)}
            aria-pressed={timer.currentTimerMinutes === minutes}
            className={cn(
              "h-10 rounded-xl border text-sm font-medium transition focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/25",
              timer.currentTimerMinutes === minutes ? "border-brand bg-brand/15 text-ink" : "border-line bg-surface-strong text-ink hover:border-brand/50",
            )}
          >
            {t("presetLabel", { minutes })}
          </button>
        ))}
      </div>

      <div className="grid w-full grid-cols-2 gap-3">
        <SecondaryButton onClick={onCancel}>{t("cancel")}</SecondaryButton>
        <PrimaryButton
          onClick={() => {
            timer.start();
            onStarted?.();
          }}
        >
          {t("start")}
        </PrimaryButton>
      </div>
    </div>
  );
}
