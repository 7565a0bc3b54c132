"use client";

import type { ReactNode } from "react";
import { AIFabButton } from "@/components/ai-helper/AIFabButton";
import { AiHelperModal } from "@/components/ai-helper/AiHelperModal";
import type { useAiHelper } from "@/components/ai-helper/useAiHelper";
import { DesktopSidebar } from "@/components/layout/DesktopSidebar";
import { MobileBottomNav } from "@/components/layout/MobileBottomNav";

type Props = { activeKey: string; helper: ReturnType<typeof useAiHelper>; children: ReactNode; fabIdPrefix?: string };

// Side bar, bottom bar with the AI button in its centre, the floating AI button on wide screens and the
// helper dialog: the frame of the task list and the inbox.
export function AiHelperFrame({ activeKey, helper, children, fabIdPrefix }: Props) {
  return (
    <div className="flex min-h-screen">
      <DesktopSidebar activeKey={activeKey} />
      <main className="min-w-0 flex-1 px-4 pb-28 pt-6 sm:px-8 md:pb-12">{children}</main>
      <AiHelperControls activeKey={activeKey} helper={helper} fabIdPrefix={fabIdPrefix} />
    </div>
  );
}

// The frame's bars without its side bar and main area, for pages that lay those out themselves.
export function AiHelperControls({ activeKey, helper, fabIdPrefix }: Omit<Props, "children">) {
  const fabId = (suffix: string) => (fabIdPrefix ? `${fabIdPrefix}AiFab${suffix}` : `aiFab${suffix}`);
  return (
    <>
      <MobileBottomNav activeKey={activeKey} center={<AIFabButton id={fabId("Mobile")} onAction={helper.openWithTab} className="-mt-6" />} />
      <AIFabButton id={fabId("Desktop")} showDesktopTooltip onAction={helper.openWithTab} className="fixed bottom-8 right-8 z-40 hidden md:inline-flex" />
      <AiHelperModal {...helper.modalProps} />
    </>
  );
}
