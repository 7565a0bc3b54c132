"use client";

import { useTranslations } from "next-intl";
import { FocusSheet } from "@/components/focus/FocusSheet";
import { SecondaryButton } from "@/components/ui/PrimaryButton";
import type { PressProps } from "@/lib/requests/press";

export type StuckAction = "retry" | "custom_timer" | "break_down" | "pause_reschedule";

const CHOICES: Array<[StuckAction, "retry" | "customTimer" | "breakDown" | "pauseReschedule"]> = [
  ["retry", "retry"],
  ["custom_timer", "customTimer"],
  ["break_down", "breakDown"],
  ["pause_reschedule", "pauseReschedule"],
];

// Help for being stuck: four ways on and "Close". The page closes it after a choice the service took.
// `busy`: a choice is being handled (the page's own state, shown on every choice).
export function FocusStuckMenu({ busy, choose, onClose }: { busy: boolean; choose: (action: StuckAction) => PressProps; onClose: () => void }) {
  const t = useTranslations("FocusPage.stuckMenu");
  return (
    <FocusSheet label={t("title")} onClose={onClose}>
      <div>
        <h2 className="text-lg font-semibold">{t("title")}</h2>
        <p className="mt-1 text-sm text-muted">{t("description")}</p>
      </div>
      <div className="flex flex-col gap-2">
        {CHOICES.map(([action, key]) => (
          <button
            key={action}
            type="button"
            {...(busy ? { "aria-disabled": true, "aria-busy": true } : {})}
            {...choose(action)}
            className="flex min-h-12 items-center rounded-xl border border-line bg-surface px-4 py-3 text-left text-[15px] font-medium transition hover:border-brand/60 hover:bg-brand/5 aria-disabled:opacity-60"
          >
            {t(key)}
          </button>
        ))}
      </div>
      <SecondaryButton onClick={onClose}>{t("close")}</SecondaryButton>
    </FocusSheet>
  );
}
