"use client";

import { useEffect, useLayoutEffect } from "react";
import { handleDesktopAuthCallbackUrl } from "@/lib/auth/desktop-callback";
import { shouldPassOnDeepLink } from "@/lib/auth/handled-callbacks";
import { getExternalBrowserAuthPlatform } from "@/lib/auth/third-party";
import { readCookie } from "@/lib/cookies";
import { useAppLocaleController } from "@/lib/locale/AppLocaleProvider";
import { DEFAULT_APP_LOCALE, LOCALE_COOKIE_NAME, normalizeAppLocale } from "@/lib/locale/locales";
import { getPreAuthLocaleSelection, persistPreAuthLocaleSelection } from "@/lib/locale/pre-auth";
import { getShellGlobal, osLocale } from "@/lib/native/bridge";
import { getStartDeepLinks, onDeepLinks } from "@/lib/native/deep-link";
import { isNativeShellAvailable } from "@/lib/native/platform";
import { setNativeShellLocale } from "@/lib/native/shell-locale";

function browserPlatform(): string | null {
  const data = (navigator as Navigator & { userAgentData?: { platform?: unknown } }).userAgentData;
  if (typeof data?.platform === "string" && data.platform) return data.platform.toLowerCase();
  const ua = navigator.userAgent ?? "";
  if (/android/i.test(ua)) return "android";
  if (/iphone|ipad|ipod/i.test(ua)) return "ios";
  return null;
}

function shellOsType(): string | null {
  const os = getShellGlobal()?.os;
  if (!os || typeof os.type !== "function") return null;
  const type = os.type();
  return typeof type === "string" && type ? type.toLowerCase() : null;
}

// Keeps data-platform on the root element, set before the first paint.
export function PlatformAttributeKeeper() {
  useLayoutEffect(() => {
    try {
      let platform: string | null = null;
      try {
        platform = shellOsType();
      } catch {
        platform = null;
      }
      platform ??= browserPlatform();
      if (platform) document.documentElement.setAttribute("data-platform", platform);
    } catch {
      // the attribute is a hint for styles; without it the page still works
    }
  }, []);
  return null;
}

function hasLocaleCookie(cookieText: string): boolean {
  return cookieText.split(";").some((part) => part.trim().startsWith(`${LOCALE_COOKIE_NAME}=`));
}

async function systemLocale(): Promise<string | null> {
  if (await isNativeShellAvailable()) {
    try {
      const locale = await osLocale();
      if (typeof locale === "string" && locale.trim()) return normalizeAppLocale(locale);
    } catch {
      // fall back to the browser's language
    }
  }
  if (typeof navigator !== "undefined" && navigator.language) return normalizeAppLocale(navigator.language);
  return DEFAULT_APP_LOCALE;
}

// Adopts the system's language for someone who never chose one, and tells the shell every interface
// locale so the tray menu speaks the same language.
export function ShellLocaleSync() {
  const { locale, setLocale } = useAppLocaleController();

  useEffect(() => {
    // A run that was cleaned up before the system answered leaves the language to the run after it.
    let live = true;
    void (async () => {
      const cookieText = document.cookie;
      const chosen = getPreAuthLocaleSelection();
      const system = await systemLocale();
      if (!live) return;
      if (hasLocaleCookie(cookieText) || chosen !== null) {
        // Every page is exported in en-US: a language chosen earlier (the cookie holds the last one) is
        // put back on each new document, or it would be lost at the next full page load.
        const earlier = readCookie(LOCALE_COOKIE_NAME, cookieText) || chosen;
        if (earlier) await setLocale(earlier);
        return;
      }
      if (!system) return;
      persistPreAuthLocaleSelection(system);
      await setLocale(system);
    })().catch((error: unknown) => console.error("Failed to adopt the system locale:", error));
    return () => {
      live = false;
    };
  }, [setLocale]);

  useEffect(() => {
    const next = normalizeAppLocale(locale);
    void (async () => {
      if (!(await isNativeShellAvailable())) return;
      await setNativeShellLocale(next);
    })().catch(() => undefined);
  }, [locale]);

  return null;
}

// Passes desktop sign-in return links (start links and forwarded ones) to the callback handler.
export function DesktopAuthLinkHandler() {
  useEffect(() => {
    let mounted = true;
    let unsubscribe: (() => void) | null = null;
    const handle = (link: string) => {
      const passOn = shouldPassOnDeepLink(link, window.sessionStorage);
      if (passOn !== null) void handleDesktopAuthCallbackUrl(passOn);
    };
    void (async () => {
      if ((await getExternalBrowserAuthPlatform()) === null || !mounted) return;
      for (const link of await getStartDeepLinks()) {
        if (!mounted) return;
        handle(link);
      }
      try {
        const stop = await onDeepLinks((links) => links.forEach(handle));
        if (mounted) unsubscribe = stop;
        else stop();
      } catch {
        // without the subscription only the start links are handled
      }
    })();
    return () => {
      mounted = false;
      unsubscribe?.();
    };
  }, []);
  return null;
}
