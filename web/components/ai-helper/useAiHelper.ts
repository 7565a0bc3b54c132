"use client";

import { useCallback, useState } from "react";
import type { AiHelperTab, PendingAction } from "@/lib/ai-helper/types";

// The hosting contract of the AI helper dialog, shared by the pages that offer it.
export function useAiHelper() {
  const [open, setOpen] = useState(false);
  const [activeTab, setActiveTab] = useState<AiHelperTab>("chat");
  const [pendingAction, setPendingAction] = useState<PendingAction | null>(null);

  const openWithTab = useCallback((tab: AiHelperTab) => {
    setPendingAction(null);
    setActiveTab(tab);
    setOpen(true);
  }, []);
  const openWithAction = useCallback((action: PendingAction) => {
    setPendingAction(action);
    setActiveTab("chat");
    setOpen(true);
  }, []);
  const close = useCallback(() => {
    setOpen(false);
    setPendingAction(null);
  }, []);
  const consumed = useCallback(() => setPendingAction(null), []);

  return {
    openWithTab,
    openWithAction,
    modalProps: { open, activeTab, onClose: close, onTabChange: setActiveTab, pendingAction, onPendingActionConsumed: consumed },
  };
}
