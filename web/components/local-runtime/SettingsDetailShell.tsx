"use client";

import { useTranslations } from "next-intl";
import type { ReactNode } from "react";
import { AiHelperControls } from "@/components/ai-helper/AiHelperFrame";
import { useAiHelper } from "@/components/ai-helper/useAiHelper";
import { DesktopSidebar } from "@/components/layout/DesktopSidebar";
import { HistoryBackLink } from "@/components/layout/HistoryBackLink";
import { QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { cn } from "@/components/ui/cn";

type Props = {
  title: ReactNode;
  description?: ReactNode;
  children: ReactNode;
  fallbackHref?: string;
  headerAside?: ReactNode;
  contentClassName?: string;
};

function Frame({ title, description, children, fallbackHref = "/settings", headerAside, contentClassName = "max-w-5xl" }: Props) {
  const t = useTranslations("SettingsDetailShell");
  const helper = useAiHelper();
  return (
    <div className="flex min-h-screen">
      <DesktopSidebar activeKey="settings" />
      <div className="min-w-0 flex-1 pb-28 md:pb-10">
        <header className="sticky top-0 z-20 border-b border-line bg-[var(--app-bg)]/95 backdrop-blur-xl">
          <div className={cn("mx-auto flex w-full flex-wrap items-center gap-3 px-4 py-3 sm:px-6", contentClassName)}>
            <HistoryBackLink fallbackHref={fallbackHref}>{t("backToSettings")}</HistoryBackLink>
            <div className="min-w-0 flex-1 basis-full sm:basis-auto">
              <h1 className="truncate text-xl font-bold text-ink">{title}</h1>
              {description ? <p className="text-sm text-muted">{description}</p> : null}
            </div>
            {headerAside}
          </div>
        </header>
        <main className={cn("mx-auto grid w-full gap-5 px-4 py-5 sm:px-6", contentClassName)}>{children}</main>
      </div>
      <AiHelperControls activeKey="me" helper={helper} />
      <QuickTimerToast />
    </div>
  );
}

// The frame of a settings detail page: sidebar, a sticky header with the way back, the content column,
// and the AI buttons with their helper and the quick timer.
export function SettingsDetailShell(props: Props) {
  return (
    <QuickTimerProvider>
      <Frame {...props} />
    </QuickTimerProvider>
  );
}
