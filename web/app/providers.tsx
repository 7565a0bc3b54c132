"use client";

import type { ReactNode } from "react";
import { AchievementNotificationBridge } from "@/components/achievements/AchievementNotificationBridge";
import { AchievementUnlockCenter } from "@/components/achievements/AchievementUnlockCenter";
import { OpenRefusedNotice } from "@/components/layout/OpenRefusedNotice";
import { DesktopAuthLinkHandler, PlatformAttributeKeeper, ShellLocaleSync } from "@/app/providers-effects";
import { ThemeProvider } from "@/components/theme/ThemeProvider";
import { Toaster } from "@/components/ui/Toaster";
import { AuthProvider } from "@/lib/auth/AuthProvider";
import { AppLocaleProvider } from "@/lib/locale/AppLocaleProvider";
import { RequestsProvider } from "@/lib/requests/provider";
import type { Messages } from "@/lib/locale/messages";

type Props = { children: ReactNode; locale: string; messages: Messages };

export function Providers({ children, locale, messages }: Props) {
  return (
    <RequestsProvider>
      <AppLocaleProvider initialLocale={locale} initialMessages={messages}>
        <ThemeProvider>
          <AuthProvider>
            <PlatformAttributeKeeper />
            <ShellLocaleSync />
            <DesktopAuthLinkHandler />
            {children}
            <AchievementNotificationBridge />
            <AchievementUnlockCenter />
            <OpenRefusedNotice />
            <Toaster />
          </AuthProvider>
        </ThemeProvider>
      </AppLocaleProvider>
    </RequestsProvider>
  );
}
