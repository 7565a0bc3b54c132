"use client";

import { useTranslations } from "next-intl";

// The quick timer's place in the helper dialog; its cancel and start both close the dialog.
export function TimerTab(props: { onDone: () => void }) {
  void props;
  const t = useTranslations("AiHelperModal.timer");
  return <p className="text-sm text-muted">{t("hint")}</p>;
}
