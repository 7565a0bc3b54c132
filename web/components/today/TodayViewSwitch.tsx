"use client";

import { useTranslations } from "next-intl";
import { cn } from "@/components/ui/cn";

export type SwitchMode = "text" | "starter" | "default";

export function TodayViewSwitch({ active, onSelect, companionHref }: { active: SwitchMode; onSelect: (mode: SwitchMode) => void; companionHref: string }) {
  const t = useTranslations("TodayPage.viewSwitch");
  const modes: Array<[SwitchMode, string]> = [
    ["text", t("list")],
    ["starter", t("ideas")],
    ["default", t("execution")],
  ];
  return (
    <div className="flex flex-wrap items-center gap-1 text-sm">
      <div role="group" aria-label={t("label")} className="flex rounded-xl bg-black/5 p-0.5">
        {modes.map(([mode, label]) => (
          <button
            key={mode}
            type="button"
            aria-pressed={active === mode}
            onClick={() => onSelect(mode)}
            className={cn(
              "rounded-lg px-2.5 py-1 font-medium transition",
              active === mode ? "bg-surface-strong text-brand-deep shadow-sm" : "text-muted hover:text-ink",
            )}
          >
            {label}
          </button>
        ))}
      </div>
      <span className="px-1 text-muted" aria-hidden>
        /
      </span>
      <a href={companionHref} className="rounded-lg px-2 py-1 font-medium text-muted transition hover:text-brand-deep">
        {t("companion")}
      </a>
    </div>
  );
}
