export const APP_LOCALES = ["en-US", "zh-CN", "fr-FR", "es-ES"] as const;
export type AppLocale = (typeof APP_LOCALES)[number];
export const DEFAULT_APP_LOCALE: AppLocale = "en-US";
export const DEFAULT_APP_TIME_ZONE = "Asia/Shanghai";

export const APP_LOCALE_COOKIE_NAME = "larkspan-ui-locale";
export const LOCALE_COOKIE_NAME = APP_LOCALE_COOKIE_NAME;

const LOCALE_PREFIXES: ReadonlyArray<readonly [string, AppLocale]> = [
  ["en", "en-US"],
  ["zh", "zh-CN"],
  ["fr", "fr-FR"],
  ["es", "es-ES"],
];

const MESSAGE_KEYS: Record<AppLocale, string> = { "en-US": "enUS", "zh-CN": "zhCN", "fr-FR": "frFR", "es-ES": "esES" };

export function isAppLocale(value: unknown): value is AppLocale {
  return typeof value === "string" && (APP_LOCALES as readonly string[]).includes(value);
}

function asText(value: unknown): string {
  if (value === undefined || value === null) return "";
  try {
    return String(value);
  } catch {
    return "";
  }
}

// Any value ends in one of the four locales: an exact (canonical) match first, then the first two
// letters, then the default.
export function normalizeAppLocale(value: unknown): AppLocale {
  let text = asText(value).trim();
  if (text) {
    try {
      text = Intl.getCanonicalLocales(text)[0] ?? text;
    } catch {
      // not a language tag: judged as plain text below
    }
  }
  if (isAppLocale(text)) return text;
  const lower = text.toLowerCase();
  for (const [prefix, locale] of LOCALE_PREFIXES) {
    if (lower.startsWith(prefix)) return locale;
  }
  return DEFAULT_APP_LOCALE;
}

export function getLocaleMessageKey(locale: AppLocale): string {
  return MESSAGE_KEYS[locale];
}

export function setAppLocaleCookie(locale: string): void {
  if (typeof document === "undefined") return;
  document.cookie = `${APP_LOCALE_COOKIE_NAME}=${encodeURIComponent(locale)}; path=/; max-age=31536000; samesite=lax`;
}

// The writing direction of a locale, as the platform knows it (all four interface locales are left to right).
export function localeDirection(locale: string): "ltr" | "rtl" {
  try {
    const info = new Intl.Locale(locale) as Intl.Locale & { getTextInfo?: () => { direction?: string }; textInfo?: { direction?: string } };
    return (info.getTextInfo?.() ?? info.textInfo)?.direction === "rtl" ? "rtl" : "ltr";
  } catch {
    return "ltr";
  }
}
