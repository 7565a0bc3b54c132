"use client";

import { useTranslations } from "next-intl";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { DesktopSidebar } from "@/components/layout/DesktopSidebar";
import { MobileBottomNav } from "@/components/layout/MobileBottomNav";

function TodayContent() {
  const t = useTranslations("TodayPage");
  return (
    <div className="flex min-h-screen">
      <DesktopSidebar activeKey="today" />
      <main className="mx-auto flex w-full max-w-3xl flex-1 flex-col gap-5 px-4 pt-6 pb-28 md:px-8 md:pb-10">
        <h1 className="text-2xl font-bold text-ink">{t("timeline.today")}</h1>
      </main>
      <MobileBottomNav activeKey="today" />
    </div>
  );
}

export function TodayView() {
  return (
    <AuthGuard>
      <TodayContent />
    </AuthGuard>
  );
}
