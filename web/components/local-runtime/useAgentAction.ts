"use client";

import { useTranslations } from "next-intl";
import { useRef, useState } from "react";
import { shortErrorText } from "@/components/local-runtime/errors";
import { toast } from "@/components/ui/toast-store";

type FailureTitle =
  | "toasts.actionFailedTitle"
  | "toasts.managedPythonFailedTitle"
  | "toasts.skillInstallFailedTitle"
  | "toasts.pythonReadyFailedTitle"
  | "toasts.skillRemoveFailedTitle";

export type ActionOptions = {
  // The toast's title when the action fails; its text is always the failure's short text.
  failureTitle?: FailureTitle;
  // Load again before saying it failed, so the page shows what the daemon now holds.
  reloadOnFailure?: boolean;
  // Hand the failure back to the caller too (the recommendations panel marks its topic).
  rethrow?: boolean;
  // Runs without taking the busy slot (the plain sync button).
  unkeyed?: boolean;
};

// The one way the local agent section runs an action: it holds the busy slot under its key while it
// runs (a press meanwhile, a double-click's second click included, is ignored), and a failure ends in
// one toast with the failure's text, never in silence.
export function useAgentAction(reload: () => Promise<void>) {
  const t = useTranslations("LocalRuntime.agentSection");
  const [busyAction, setBusyAction] = useState<string | null>(null);
  // Set at the press, before the busy slot's render: the second click of a double-click comes first.
  const busy = useRef(false);

  const runAction = async (key: string, action: () => Promise<void>, options: ActionOptions = {}) => {
    if (!options.unkeyed) {
      if (busy.current) return;
      busy.current = true;
      setBusyAction(key);
    }
    try {
      await action();
    } catch (error) {
      if (options.reloadOnFailure) await reload();
      toast({ title: t(options.failureTitle ?? "toasts.actionFailedTitle"), description: shortErrorText(error), variant: "destructive" });
      if (options.rethrow) throw error;
    } finally {
      if (!options.unkeyed) {
        busy.current = false;
        setBusyAction(null);
      }
    }
  };

  return { busyAction, runAction };
}
