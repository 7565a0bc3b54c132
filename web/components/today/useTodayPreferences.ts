"use client";

import { useTranslations } from "next-intl";
import { type Dispatch, useCallback, useState } from "react";
import type { TodayAction } from "@/components/today/today-state";
import { toast } from "@/components/ui/toast-store";
import { energyApi, settingsApi } from "@/lib/api/endpoints";
import { useAppLocaleController } from "@/lib/locale/AppLocaleProvider";
import type { AppLocale } from "@/lib/locale/locales";
import { loadTranslator } from "@/lib/locale/messages";
import { useLoadAfterMount, useRequests } from "@/lib/requests/hooks";
import { PREFERENCES_KEY } from "@/lib/requests/keys";
import { usePress } from "@/lib/requests/press";
import type { Requests } from "@/lib/requests/requests";

// The key of the preferences' loads and writes (here and on the settings page).

// The preferences the page reads: at mount, again when a view is chosen here and on retry. A newer load
// calls the older off, so the mount's reply landing after the user chose a view cannot switch the view
// back; and a load is not answered with a copy older than a language change stored meanwhile (it would
// bring the old language back). `requests` is handed to the language change (`useTopbarControls`).
export function useTodayPreferences(dispatch: Dispatch<TodayAction>, variantChosenHere: boolean) {
  const requests = useRequests();
  const load = useCallback(
    () =>
      requests
        .load(PREFERENCES_KEY, () => settingsApi.getPreferences())
        .then((outcome) => {
          if (outcome.status === "cancelled") return;
          if (outcome.status === "ok") {
            const prefs = outcome.value;
            dispatch({ type: "preferencesLoaded", uiLocale: prefs?.ui_locale, entryPreference: prefs?.today_entry_view_preference });
          } else {
            console.error("Failed to load preferences:", outcome.error);
            dispatch({ type: "preferencesFailed" });
          }
        }),
    [dispatch, requests],
  );

  useLoadAfterMount(requests, PREFERENCES_KEY, load, variantChosenHere);

  return { load, requests };
}

// The top bar's two controls: the interface language (stored, then applied) and the low-energy toggle
// (one change at a time, then every source reloads silently).
export function useTopbarControls({
  dispatch,
  requests,
  energyMode,
  reloadAllSilently,
}: {
  dispatch: Dispatch<TodayAction>;
  requests: Requests;
  energyMode: string | null;
  reloadAllSilently: () => Promise<void>;
}) {
  const tSettings = useTranslations("SettingsPage");
  const { setLocale } = useAppLocaleController();
  const [localeUpdating, setLocaleUpdating] = useState(false);
  const changeLocale = useCallback(
    async (locale: AppLocale) => {
      setLocaleUpdating(true);
      try {
        const outcome = await requests.write(PREFERENCES_KEY, (signal) =>
          settingsApi.updatePreferences({ ui_locale: locale, content_locale: locale }, { signal }),
        );
        if (outcome.status === "cancelled") return;
        if (outcome.status === "error") throw outcome.error;
        // A later choice's reply is the one to apply.
        if (!outcome.newest) return;
        const prefs = outcome.value;
        const stored = typeof prefs?.ui_locale === "string" ? prefs.ui_locale : locale;
        dispatch({ type: "localeStored", uiLocale: stored });
        const [texts] = await Promise.all([loadTranslator(stored, "Language"), setLocale(stored)]);
        toast({ title: texts("syncToastTitle"), description: texts("preferenceToastDescription") });
      } catch (failure) {
        console.error("Failed to update language preference:", failure);
        toast({ variant: "destructive", title: tSettings("updateErrorTitle"), description: tSettings("updateErrorDescription") });
      } finally {
        setLocaleUpdating(false);
      }
    },
    [setLocale, tSettings, dispatch, setLocaleUpdating, requests],
  );

  // One change at a time: presses while one is under way are ignored.
  const energy = usePress(async () => {
    const outcome = await requests.write("energy-mode", (signal) => energyApi.setMode(energyMode === "low" ? "normal" : "low", { signal }));
    if (outcome.status === "error") {
      console.error("Failed to change energy mode:", outcome.error);
      return;
    }
    await reloadAllSilently();
  });

  return { changeLocale, localeUpdating, energyToggle: energy.press() };
}
