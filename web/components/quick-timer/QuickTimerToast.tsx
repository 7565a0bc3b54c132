"use client";

import { Pause, Play, Square, Timer } from "lucide-react";
import { useTranslations } from "next-intl";
import { cn } from "@/components/ui/cn";
import { useQuickTimer } from "@/components/quick-timer/QuickTimerProvider";

// The floating indicator of a running quick timer: time left (or overtime), status, pause and stop.
export function QuickTimerToast() {
  const t = useTranslations("QuickTimer");
  const timer = useQuickTimer();
  if (!timer.toastVisible) return null;
  const status = timer.timerDone ? t("status.done") : timer.timerPaused ? t("status.paused") : t("status.running");

  return (
    <div
      role="status"
      data-testid="quick-timer-toast"
      className={cn(
        // Clear of the AI button at the lower right and of its tooltip above it (on a phone, above the
        // bottom bar), so that their clicks never reach the timer.
        "fixed right-4 bottom-24 z-40 flex items-center gap-3 rounded-2xl border px-4 py-3 shadow-xl backdrop-blur md:right-28 md:bottom-6",
        timer.timerDone ? "border-danger/50 bg-danger/10 text-ink" : "border-line bg-surface-strong/95 text-ink",
      )}
    >
      <Timer aria-hidden className={cn("h-5 w-5", timer.timerDone ? "animate-pulse text-danger" : "text-brand")} />
      <div className="flex flex-col leading-tight">
        <span className="font-mono text-lg font-semibold tabular-nums" data-testid="quick-timer-label">
          {timer.toastTimeLabel}
        </span>
        <span className="text-xs text-muted">{status}</span>
      </div>
      {timer.timerDone ? null : (
        <button
          type="button"
          onClick={timer.pauseToggle}
          aria-label={timer.timerPaused ? t("resume") : t("pause")}
          title={timer.timerPaused ? t("resume") : t("pause")}
          className="inline-flex h-9 w-9 items-center justify-center rounded-full border border-line bg-surface hover:border-brand/60"
        >
          {timer.timerPaused ? <Play aria-hidden className="h-4 w-4" /> : <Pause aria-hidden className="h-4 w-4" />}
        </button>
      )}
      <button
        type="button"
        onClick={timer.stop}
        aria-label={t("stop")}
        title={t("stop")}
        className="inline-flex h-9 w-9 items-center justify-center rounded-full border border-line bg-surface hover:border-danger/60"
      >
        <Square aria-hidden className="h-4 w-4" />
      </button>
    </div>
  );
}
