import type { Locale } from "date-fns";
import { enUS, es, fr, zhCN } from "react-day-picker/locale";
import { normalizeAppLocale } from "@/lib/locale/locales";

export function formatLocalizedDateTime(value: Date | string | number, locale?: string | null, options?: Intl.DateTimeFormatOptions): string | null {
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return null;
  return new Intl.DateTimeFormat(locale ? normalizeAppLocale(locale) : "en-US", options).format(date);
}

export function formatLocalizedNumber(value: number, locale?: string | null, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(locale ? normalizeAppLocale(locale) : "en-US", options).format(value);
}

// The day picker's locales: date-fns's, plus the picker's button and grid names in that language.
const DATE_LOCALES: Record<string, Locale> = { "en-US": enUS, "zh-CN": zhCN, "fr-FR": fr, "es-ES": es };

export function resolveDateLocale(locale: unknown): Locale {
  return DATE_LOCALES[normalizeAppLocale(locale)] ?? enUS;
}
