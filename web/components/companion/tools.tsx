"use client";

// The quick timer and the distraction pad, which both companion pages open from their controls: the two
// control buttons, and the pad, the timer's dialog and its toast for the end of the page.
import { Rabbit, Timer } from "lucide-react";
import { type ComponentProps, useState } from "react";
import { CompanionControl } from "@/components/companion/parts";
import { DistractionPad } from "@/components/focus/DistractionPad";
import { QuickTimerPanel, QuickTimerToast } from "@/components/quick-timer";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";

export function useCompanionTools(onSaveDistraction: ComponentProps<typeof DistractionPad>["onSave"]) {
  const [padOpen, setPadOpen] = useState(false);
  const [timerOpen, setTimerOpen] = useState(false);
  const controls = (
    <>
      <CompanionControl onClick={() => setTimerOpen(true)} label="快速计时">
        <Timer aria-hidden className="h-4 w-4" />
      </CompanionControl>
      <CompanionControl onClick={() => setPadOpen(true)} label="分心捕捉">
        <Rabbit aria-hidden className="h-4 w-4" />
      </CompanionControl>
    </>
  );
  const overlays = (
    <>
      <DistractionPad open={padOpen} onClose={() => setPadOpen(false)} onSave={onSaveDistraction} />
      <JourneyResponsiveModal open={timerOpen} onClose={() => setTimerOpen(false)} dialogLabel="快速计时" closeAriaLabel="关闭">
        <QuickTimerPanel onCancel={() => setTimerOpen(false)} onStarted={() => setTimerOpen(false)} />
      </JourneyResponsiveModal>
      <QuickTimerToast />
    </>
  );
  return { controls, overlays };
}
