import { type AppLocale, normalizeAppLocale, setAppLocaleCookie } from "@/lib/locale/locales";

export const PRE_AUTH_LOCALE_STORAGE_KEY = "vantel-app-web:pre-auth-locale:v1";

// The locale chosen before sign-in; sent to the user's preferences once someone signs in.
export function getPreAuthLocaleSelection(): AppLocale | null {
  const stored = window.localStorage.getItem(PRE_AUTH_LOCALE_STORAGE_KEY);
  return stored === null ? null : normalizeAppLocale(stored);
}

export function persistPreAuthLocaleSelection(locale: string): void {
  window.localStorage.setItem(PRE_AUTH_LOCALE_STORAGE_KEY, locale);
  setAppLocaleCookie(locale);
}

// Puts back a choice whose sending failed, unless a newer one was made meanwhile.
export function restorePreAuthLocaleSelection(locale: string): void {
  if (window.localStorage.getItem(PRE_AUTH_LOCALE_STORAGE_KEY) === null) window.localStorage.setItem(PRE_AUTH_LOCALE_STORAGE_KEY, locale);
}

export function clearPreAuthLocaleSelection(): void {
  window.localStorage.removeItem(PRE_AUTH_LOCALE_STORAGE_KEY);
}
