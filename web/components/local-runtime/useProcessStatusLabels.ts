"use client";

import { useTranslations } from "next-intl";
import type { LocalProcessStatusLabels } from "@/lib/native/local-process";

export function useProcessStatusLabels(): LocalProcessStatusLabels {
  const t = useTranslations("LocalRuntime.processStatus");
  return {
    running: t("running"),
    terminating: t("terminating"),
    completed: t("completed"),
    timedOut: t("timedOut"),
    terminated: t("terminated"),
    failed: t("failed"),
    unknown: t("unknown"),
    idle: t("idle"),
  };
}
