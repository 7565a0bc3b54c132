"use client";

// The quick timer and the distraction pad, which both companion pages open from their controls: the two
// control buttons, and the pad, the timer's dialog and its toast for the end of the page.
import { Rabbit, Timer } from "lucide-react";
import { useTranslations } from "next-intl";
import { type ComponentProps, useState } from "react";
import { CompanionControl } from "@/components/companion/parts";
import { DistractionPad } from "@/components/focus/DistractionPad";
import { QuickTimerPanel, QuickTimerToast } from "@/components/quick-timer";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";

export function useCompanionTools(onSaveDistraction: ComponentProps<typeof DistractionPad>["onSave"]) {
  const t = useTranslations("Companion.page");
  const [padOpen, setPadOpen] = useState(false);
  const [timerOpen, setTimerOpen] = useState(false);
  const controls = (
    <>
      <CompanionControl onClick={() => setTimerOpen(true)} label={t("quickTimer")}>
        <Timer aria-hidden className="h-4 w-4" />
      </CompanionControl>
      <CompanionControl onClick={() => setPadOpen(true)} label={t("distraction")}>
        <Rabbit aria-hidden className="h-4 w-4" />
      </CompanionControl>
    </>
  );
  const overlays = (
    <>
      <DistractionPad open={padOpen} onClose={() => setPadOpen(false)} onSave={onSaveDistraction} />
      <JourneyResponsiveModal open={timerOpen} onClose={() => setTimerOpen(false)} dialogLabel={t("quickTimer")} closeAriaLabel={t("close")}>
        <QuickTimerPanel onCancel={() => setTimerOpen(false)} onStarted={() => setTimerOpen(false)} />
      </JourneyResponsiveModal>
      <QuickTimerToast />
    </>
  );
  return { controls, overlays };
}
