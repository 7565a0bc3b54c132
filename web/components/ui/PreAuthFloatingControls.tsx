"use client";

import { Moon, Sun } from "lucide-react";
import { useTranslations } from "next-intl";
import { useTheme } from "@/components/theme/ThemeProvider";
import { cn } from "@/components/ui/cn";
import { APP_LOCALES, type AppLocale, getLocaleMessageKey } from "@/lib/locale/locales";

type Props = {
  locale: AppLocale;
  onLocaleChange: (locale: AppLocale) => void;
  isLocalePending?: boolean;
  themeToggleTabIndex?: number;
};

// The signed-out pages' language and theme switch.
export function PreAuthFloatingControls({ locale, onLocaleChange, isLocalePending = false, themeToggleTabIndex }: Props) {
  const t = useTranslations("Language");
  const { effectiveTheme, setTheme } = useTheme();
  const dark = effectiveTheme === "dark";
  return (
    <div className="flex flex-col items-end gap-2">
      <div role="group" aria-label={t("title")} className="flex rounded-full border border-line bg-surface p-1 shadow-sm backdrop-blur-xl">
        {APP_LOCALES.map((option) => {
          const active = option === locale;
          return (
            <button
              key={option}
              type="button"
              lang={option}
              aria-pressed={active}
              disabled={isLocalePending}
              onClick={() => onLocaleChange(option)}
              className={cn(
                "min-w-10 rounded-full px-3 py-1.5 text-xs font-semibold transition disabled:cursor-wait",
                active ? "bg-brand text-on-brand shadow-sm" : "text-muted hover:text-ink",
              )}
            >
              {t(`options.${getLocaleMessageKey(option)}.shortLabel`)}
            </button>
          );
        })}
      </div>
      <button
        id="theme-toggle"
        type="button"
        tabIndex={themeToggleTabIndex}
        aria-pressed={dark}
        aria-label={dark ? t("switchToLightTheme") : t("switchToDarkTheme")}
        onClick={() => setTheme(dark ? "light" : "dark")}
        className="flex h-10 w-10 items-center justify-center rounded-full border border-line bg-surface text-ink shadow-sm backdrop-blur-xl transition hover:text-brand"
      >
        {dark ? <Sun className="h-4.5 w-4.5" aria-hidden /> : <Moon className="h-4.5 w-4.5" aria-hidden />}
      </button>
    </div>
  );
}
