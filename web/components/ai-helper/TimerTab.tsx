"use client";

import { useTranslations } from "next-intl";
import { QuickTimerPanel } from "@/components/quick-timer";

// The quick timer in the helper dialog: cancelling and starting both close the dialog.
export function TimerTab({ onDone }: { onDone: () => void }) {
  const t = useTranslations("AiHelperModal.timer");
  return (
    <div className="grid gap-4">
      <QuickTimerPanel onCancel={onDone} onStarted={onDone} />
      <p className="text-sm text-muted">{t("hint")}</p>
    </div>
  );
}
