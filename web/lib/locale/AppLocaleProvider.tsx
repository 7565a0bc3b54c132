"use client";

import { NextIntlClientProvider } from "next-intl";
import { createContext, type ReactNode, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, useTransition } from "react";
import { type ErrorCatalog, setErrorCatalog } from "@/lib/errors/known-errors";
import { type AppLocale, DEFAULT_APP_TIME_ZONE, localeDirection, normalizeAppLocale, setAppLocaleCookie } from "@/lib/locale/locales";
import { loadMessages, type Messages } from "@/lib/locale/messages";
import { persistPreAuthLocaleSelection } from "@/lib/locale/pre-auth";
import { useRequests } from "@/lib/requests/hooks";

const CATALOG_KEY = "locale-catalog";

export type AppLocaleController = {
  locale: AppLocale;
  isPending: boolean;
  setLocale: (value: unknown) => Promise<void>;
};

type AppLocaleContextValue = AppLocaleController & { messages: Messages };

const AppLocaleContext = createContext<AppLocaleContextValue | null>(null);

type Props = { children: ReactNode; initialLocale: string; initialMessages: Messages };

type Current = { locale: AppLocale; messages: Messages; fromLocale: string; fromMessages: Messages };

export function AppLocaleProvider({ children, initialLocale, initialMessages }: Props) {
  const [current, setCurrent] = useState<Current>(() => ({
    locale: normalizeAppLocale(initialLocale),
    messages: initialMessages,
    fromLocale: initialLocale,
    fromMessages: initialMessages,
  }));
  // New initial props reset the provider (adjusting state while rendering, as React recommends). A
  // refresh of the route (as after signing out) hands the layout's props again as new objects of the
  // same content: that is no new start, and the language the user is in stays.
  if (current.fromLocale !== initialLocale || current.fromMessages !== initialMessages) {
    if (current.fromLocale === initialLocale && sameCatalog(current.fromMessages, initialMessages)) {
      setCurrent({ ...current, fromMessages: initialMessages });
    } else {
      setCurrent({
        locale: normalizeAppLocale(initialLocale),
        messages: initialMessages,
        fromLocale: initialLocale,
        fromMessages: initialMessages,
      });
    }
  }
  const [loading, setLoading] = useState(false);
  const [transitionPending, startTransition] = useTransition();
  const localeRef = useRef(current.locale);
  useEffect(() => {
    localeRef.current = current.locale;
  }, [current.locale]);
  // The page's language is the interface's, so assistive technology reads it with the right voice; the
  // exported pages start in en-US and the interface may switch at once (a stored preference, a choice).
  useEffect(() => {
    const root = document.documentElement;
    root.lang = current.locale;
    root.dir = localeDirection(current.locale);
  }, [current.locale]);

  // A failure turned into text anywhere on the page speaks the catalog on screen (see errorText).
  useLayoutEffect(() => setErrorCatalog((current.messages as { Errors?: ErrorCatalog }).Errors ?? null), [current.messages]);

  // The latest call wins: a slower catalog load of an earlier choice must not overwrite a later one
  // (the cookie already names the later locale).
  const requests = useRequests();

  const setLocale = useCallback(
    async (value: unknown) => {
      const next = normalizeAppLocale(value);
      setAppLocaleCookie(next);
      if (next === localeRef.current) {
        requests.cancel(CATALOG_KEY);
        setLoading(false);
        return;
      }
      setLoading(true);
      const outcome = await requests.load(CATALOG_KEY, () => loadMessages(next));
      if (outcome.status === "cancelled") return;
      setLoading(false);
      if (outcome.status === "error") throw outcome.error;
      localeRef.current = next;
      startTransition(() => {
        setCurrent((prev) => ({ ...prev, locale: next, messages: outcome.value }));
      });
    },
    [requests],
  );

  const value = useMemo<AppLocaleContextValue>(
    () => ({ locale: current.locale, messages: current.messages, isPending: loading || transitionPending, setLocale }),
    [current.locale, current.messages, loading, transitionPending, setLocale],
  );

  return (
    <AppLocaleContext.Provider value={value}>
      <NextIntlClientProvider locale={current.locale} messages={current.messages} timeZone={DEFAULT_APP_TIME_ZONE}>
        {children}
      </NextIntlClientProvider>
    </AppLocaleContext.Provider>
  );
}

function sameCatalog(a: Messages, b: Messages): boolean {
  try {
    return JSON.stringify(a) === JSON.stringify(b);
  } catch {
    return false;
  }
}

export function useAppLocaleController(): AppLocaleController {
  const context = useContext(AppLocaleContext);
  if (!context) throw new Error("useAppLocaleController must be used inside AppLocaleProvider");
  return { locale: context.locale, isPending: context.isPending, setLocale: context.setLocale };
}

export function usePreAuthLocaleSelection(): AppLocaleController {
  const { locale, isPending, setLocale } = useAppLocaleController();
  const choose = useCallback(
    async (value: unknown) => {
      const next = normalizeAppLocale(value);
      persistPreAuthLocaleSelection(next);
      await setLocale(next);
    },
    [setLocale],
  );
  return { locale, isPending, setLocale: choose };
}

// Applies a signed-in user's stored locale once per distinct stored value, so the user can still switch
// the interface afterwards without the page switching it back.
export function useStoredLocaleSync(storedLocale: string | null | undefined): void {
  const { locale, setLocale } = useAppLocaleController();
  const lastApplied = useRef<AppLocale | null>(null);
  useEffect(() => {
    if (!storedLocale) return;
    const next = normalizeAppLocale(storedLocale);
    if (next === lastApplied.current) return;
    lastApplied.current = next;
    if (next !== locale) {
      setLocale(next).catch((error: unknown) => console.error("Failed to apply stored locale:", error));
    }
  }, [storedLocale, locale, setLocale]);
}
