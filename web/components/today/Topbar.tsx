"use client";

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import { BatteryLow, Check, Settings, Sparkles, User, Zap } from "lucide-react";
import Link from "next/link";
import { useRouter } from "next/navigation";
import { useTranslations } from "next-intl";
import { useState } from "react";
import { NotificationDropdown, type NotificationsRead } from "@/components/notifications/NotificationDropdown";
import { NotificationModal } from "@/components/notifications/NotificationModal";
import { NativeSyncRunner } from "@/components/today/NativeSyncRunner";
import { useTheme, type ThemeChoice } from "@/components/theme/ThemeProvider";
import { cn } from "@/components/ui/cn";
import type { PressProps } from "@/lib/requests/press";
import { MenuContent } from "@/components/ui/menu";
import { useResolvedProtectedMediaUrl } from "@/components/ui/useResolvedProtectedMediaUrl";
import { useAppLocaleController } from "@/lib/locale/AppLocaleProvider";
import { APP_LOCALES, type AppLocale, getLocaleMessageKey, normalizeAppLocale } from "@/lib/locale/locales";
import { generatedAvatarUrl } from "@/lib/settings/avatar";

type Props = {
  greetingTitle?: string;
  statusLabel?: string;
  avatarUrl?: string | null;
  companionHref?: string;
  // The energy toggle's press.
  energyToggle?: PressProps;
  energyMode?: string | null;
  uiLocale?: string | null;
  onLocaleChange?: (locale: AppLocale) => void;
  isLocaleUpdating?: boolean;
};

const DEFAULT_AVATAR = generatedAvatarUrl("larkspan");
const THEMES: ThemeChoice[] = ["auto", "light", "dark"];

export function Topbar({
  greetingTitle,
  statusLabel,
  avatarUrl,
  companionHref = "/companion",
  energyToggle,
  energyMode,
  uiLocale,
  onLocaleChange,
  isLocaleUpdating = false,
}: Props) {
  const t = useTranslations("Topbar");
  const tLanguage = useTranslations("Language");
  const router = useRouter();
  const { theme, setTheme } = useTheme();
  const { locale: currentLocale } = useAppLocaleController();
  const [menuOpen, setMenuOpen] = useState(false);
  const [fullListOpen, setFullListOpen] = useState(false);
  // Reads marked in the full list, which the bell's drop-down applies to its own copy.
  const [readInList, setReadInList] = useState<NotificationsRead | null>(null);
  const [avatarFailed, setAvatarFailed] = useState<string | null>(null);

  const avatar = useResolvedProtectedMediaUrl(avatarUrl, {
    fallbackUrl: DEFAULT_AVATAR,
    filename: "avatar",
    errorMessage: "Failed to resolve topbar avatar:",
  });
  const shownAvatar = avatar && avatar !== avatarFailed ? avatar : null;
  const selectedLocale = normalizeAppLocale(uiLocale ?? currentLocale);

  const themeName = (choice: ThemeChoice) => (choice === "auto" ? t("themeSystem") : choice === "light" ? t("themeLight") : t("themeDark"));
  const menuItem =
    "flex w-full cursor-default items-center gap-2 rounded-xl px-2.5 py-2 text-left outline-none select-none data-[highlighted]:bg-black/5 dark:data-[highlighted]:bg-white/5";
  const iconButton =
    "flex h-9 w-9 shrink-0 items-center justify-center rounded-full border border-line bg-surface text-ink transition hover:bg-black/5 sm:h-10 sm:w-10 dark:hover:bg-white/5";

  return (
    <header className="sticky top-0 z-30 -mx-4 flex items-center justify-between gap-3 bg-(--app-bg)/95 px-4 py-3 backdrop-blur md:-mx-8 md:px-8">
      <NativeSyncRunner />
      <div className="min-w-0">
        <p className="line-clamp-2 text-base leading-snug font-semibold break-words text-ink sm:truncate sm:text-lg" data-testid="topbar-greeting">
          {greetingTitle ?? t("defaultGreeting")}
        </p>
        <p className="flex min-w-0 items-center gap-1 text-sm text-muted">
          <Zap className="h-3.5 w-3.5 shrink-0 text-amber-500" aria-hidden />
          <span className="truncate" data-testid="topbar-status">
            {statusLabel ?? t("defaultStatus")}
          </span>
        </p>
      </div>
      <div className="flex shrink-0 items-center gap-1 sm:gap-2">
        <Link href={companionHref} title={t("companionTitle")} aria-label={t("companionLabel")} className={iconButton}>
          <Sparkles className="h-[18px] w-[18px]" aria-hidden />
        </Link>
        <button
          type="button"
          id="energyBtn"
          title={t("energyTitle")}
          aria-label={t("energyTitle")}
          aria-pressed={energyMode === "low"}
          {...energyToggle}
          className={cn(
            iconButton,
            "aria-disabled:opacity-60",
            energyMode === "low" && "border-amber-400 bg-amber-100 text-amber-800 dark:bg-amber-500/20 dark:text-amber-200",
          )}
        >
          <BatteryLow className="h-[18px] w-[18px]" aria-hidden />
        </button>
        <NotificationDropdown onOpenFullList={() => setFullListOpen(true)} readElsewhere={readInList} />
        <DropdownMenu.Root open={menuOpen} onOpenChange={setMenuOpen}>
          <DropdownMenu.Trigger className={cn(iconButton, "overflow-hidden p-0")}>
            {shownAvatar ? (
              // eslint-disable-next-line @next/next/no-img-element -- a remote or presigned picture, not an export asset
              <img src={shownAvatar} alt={t("avatarAlt")} className="h-full w-full object-cover" onError={() => setAvatarFailed(shownAvatar)} />
            ) : (
              <>
                <User className="h-[18px] w-[18px]" aria-hidden />
                <span className="sr-only">{t("avatarAlt")}</span>
              </>
            )}
          </DropdownMenu.Trigger>
          <DropdownMenu.Portal>
            <MenuContent
              align="end"
              sideOffset={8}
              className="z-40 w-64 rounded-2xl border border-line bg-surface-strong p-1.5 text-sm text-ink shadow-xl outline-none"
            >
              <DropdownMenu.Label className="flex items-center justify-between px-2.5 py-1.5 text-xs font-semibold text-muted">
                <span>{t("theme")}</span>
                <span>{themeName(theme)}</span>
              </DropdownMenu.Label>
              {/* A theme choice keeps the menu open, so the change can be seen before leaving. */}
              <DropdownMenu.RadioGroup value={theme} onValueChange={(value) => setTheme(value as ThemeChoice)}>
                {THEMES.map((choice) => (
                  <DropdownMenu.RadioItem key={choice} value={choice} onSelect={(event) => event.preventDefault()} className={cn(menuItem, "justify-between")}>
                    <span>{choice === "auto" ? t("followSystem") : themeName(choice)}</span>
                    {theme === choice ? (
                      <span className="flex items-center gap-1 text-xs text-brand-deep">
                        <Check className="h-3.5 w-3.5" aria-hidden />
                        {t("selected")}
                      </span>
                    ) : null}
                  </DropdownMenu.RadioItem>
                ))}
              </DropdownMenu.RadioGroup>
              <DropdownMenu.Separator className="my-1 border-t border-line" />
              <DropdownMenu.Label className="px-2.5 py-1.5 text-xs font-semibold text-muted">{t("language")}</DropdownMenu.Label>
              <DropdownMenu.RadioGroup value={selectedLocale} onValueChange={(value) => onLocaleChange?.(value as AppLocale)}>
                {APP_LOCALES.map((locale) => {
                  const selected = locale === selectedLocale;
                  return (
                    <DropdownMenu.RadioItem
                      key={locale}
                      value={locale}
                      disabled={isLocaleUpdating}
                      className={cn(menuItem, "justify-between data-[disabled]:opacity-60")}
                    >
                      <span lang={locale}>{tLanguage(`options.${getLocaleMessageKey(locale)}.label`)}</span>
                      {selected ? (
                        <span className="flex items-center gap-1 text-xs text-brand-deep">
                          <Check className="h-3.5 w-3.5" aria-hidden />
                          {isLocaleUpdating ? t("updating") : t("selected")}
                        </span>
                      ) : null}
                    </DropdownMenu.RadioItem>
                  );
                })}
              </DropdownMenu.RadioGroup>
              <DropdownMenu.Separator className="my-1 border-t border-line" />
              <DropdownMenu.Item onSelect={() => router.push("/settings")} className={menuItem}>
                <Settings className="h-4 w-4" aria-hidden />
                {t("settings")}
              </DropdownMenu.Item>
            </MenuContent>
          </DropdownMenu.Portal>
        </DropdownMenu.Root>
      </div>
      <NotificationModal isOpen={fullListOpen} onClose={() => setFullListOpen(false)} onRead={setReadInList} />
    </header>
  );
}
