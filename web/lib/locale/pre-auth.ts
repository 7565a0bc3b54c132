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

export function clearPreAuthLocaleSelection(): void {
  window.localStorage.removeItem(PRE_AUTH_LOCALE_STORAGE_KEY);
}
