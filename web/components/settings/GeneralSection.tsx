"use client";

import { ChevronRight, LifeBuoy, Shield } from "lucide-react";
import { useTranslations } from "next-intl";
import { SectionCard } from "@/components/settings/SectionCard";

const rowClassName =
  "flex w-full items-center gap-3 rounded-xl px-2 py-3 text-left text-[15px] text-ink transition hover:bg-black/5 " +
  "focus-visible:outline-none focus-visible:ring-4 focus-visible:ring-brand/20";

export function GeneralSection({ appVersion = "1.0.0", onPrivacyPolicy }: { appVersion?: string; onPrivacyPolicy: () => void }) {
  const t = useTranslations("GeneralSection");
  return (
    <SectionCard title={t("sectionTitle")}>
      <div className="grid divide-y divide-line">
        <a href="/crisis" className={rowClassName}>
          <LifeBuoy className="h-5 w-5 text-rose-500" aria-hidden />
          <span className="flex-1">{t("crisis")}</span>
          <ChevronRight className="h-4 w-4 text-muted" aria-hidden />
        </a>
        <button type="button" onClick={onPrivacyPolicy} className={rowClassName}>
          <Shield className="h-5 w-5 text-muted" aria-hidden />
          <span className="flex-1">{t("privacy")}</span>
          <ChevronRight className="h-4 w-4 text-muted" aria-hidden />
        </button>
        <div className="flex items-center justify-between gap-3 px-2 py-3 text-[15px]">
          <span className="text-ink">{t("version")}</span>
          <span className="text-muted" data-testid="app-version">
            {appVersion} ({t("alpha")})
          </span>
        </div>
      </div>
    </SectionCard>
  );
}
