"use client";

import { useTranslations } from "next-intl";
import { useState } from "react";
import { shortErrorText } from "@/components/local-runtime/errors";
import { toast } from "@/components/ui/toast-store";
import { type PressProps, usePress } from "@/lib/requests/press";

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

// The one way the local agent section runs an action: one busy slot, held under the action's key from its
// press to the render after its reply (presses of any of its buttons meanwhile are ignored), and a
// failure ends in one toast with the failure's text, never in silence. `press` gives a button the
// action's press handling; `runAction` runs one from elsewhere (a row's install, the plain sync).
export function useAgentAction(reload: () => Promise<void>) {
  const t = useTranslations("LocalRuntime.agentSection");
  const [busyAction, setBusyAction] = useState<string | null>(null);

  const perform = async (action: () => Promise<void>, options: ActionOptions) => {
    try {
      await action();
    } catch (error) {
      if (options.reloadOnFailure) await reload();
      toast({ title: t(options.failureTitle ?? "toasts.actionFailedTitle"), description: shortErrorText(error), variant: "destructive" });
      if (options.rethrow) throw error;
    }
  };

  const slot = usePress(async (key: string, action: () => Promise<void>, options: ActionOptions) => {
    setBusyAction(key);
    try {
      await perform(action, options);
    } finally {
      setBusyAction(null);
    }
  });

  const runAction = async (key: string, action: () => Promise<void>, options: ActionOptions = {}) => {
    if (options.unkeyed) await perform(action, options);
    else await slot.run(key, action, options);
  };

  // Only the button whose action runs says it is busy; the others are inert meanwhile.
  const press = (key: string, action: () => Promise<void>, options: ActionOptions = {}): PressProps => {
    const { "aria-busy": busy, ...props } = slot.press(key, action, options);
    return busyAction === key && busy ? { ...props, "aria-busy": busy } : props;
  };

  return { busyAction, runAction, press };
}
