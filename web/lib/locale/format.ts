import type { Locale } from "date-fns";
import { enUS, es, fr, zhCN } from "date-fns/locale";
import { normalizeAppLocale } from "@/lib/locale/locales";

export function formatLocalizedDateTime(value: Date | string | number, locale?: string | null, options?: Intl.DateTimeFormatOptions): string | null {
  const date = value instanceof Date ? value : new Date(value);
  if (Number.isNaN(date.getTime())) return null;
  return new Intl.DateTimeFormat(locale ? normalizeAppLocale(locale) : "en-US", options).format(date);
}

export function formatLocalizedNumber(value: number, locale?: string | null, options?: Intl.NumberFormatOptions): string {
  return new Intl.NumberFormat(locale ? normalizeAppLocale(locale) : "en-US", options).format(value);
}

const DATE_LOCALES: Record<string, Locale> = { "en-US": enUS, "zh-CN": zhCN, "fr-FR": fr, "es-ES": es };

export function resolveDateLocale(locale: unknown): Locale {
  return DATE_LOCALES[normalizeAppLocale(locale)] ?? enUS;
}
