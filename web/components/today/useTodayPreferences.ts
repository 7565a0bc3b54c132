"use client";

import { useTranslations } from "next-intl";
import { type Dispatch, useCallback, useEffect, useRef, useState } from "react";
import type { TodayAction } from "@/components/today/today-state";
import { toast } from "@/components/ui/toast-store";
import { energyApi, settingsApi } from "@/lib/api/endpoints";
import { useAppLocaleController } from "@/lib/locale/AppLocaleProvider";
import type { AppLocale } from "@/lib/locale/locales";
import { loadTranslator } from "@/lib/locale/messages";
import { orderedLoad } from "@/lib/requests/ordered-load";
import { ReplyOrder } from "@/lib/requests/reply-order";

// The preferences the page reads: at mount, again when a view is chosen here and on retry. Only the newest
// reply is applied, so the mount's reply landing after the user chose a view cannot switch the view back;
// and a copy asked before a language change that has been stored since is asked for again (its old
// language would be brought back). `order` is shared with the language change (`useTopbarControls`).
export function useTodayPreferences(dispatch: Dispatch<TodayAction>, variantChosenHere: boolean) {
  const [order] = useState(() => new ReplyOrder());
  const load = useCallback(
    () =>
      orderedLoad(order, () => settingsApi.getPreferences()).then((outcome) => {
        if (!outcome) return;
        if (outcome.ok) {
          const prefs = outcome.value;
          dispatch({ type: "preferencesLoaded", uiLocale: prefs?.ui_locale, entryPreference: prefs?.today_entry_view_preference });
        } else {
          console.error("Failed to load preferences:", outcome.error);
          dispatch({ type: "preferencesFailed" });
        }
      }),
    [dispatch, order],
  );

  useEffect(() => {
    void load();
    return () => order.dropLoads();
  }, [load, order, variantChosenHere]);

  return { load, order };
}

// The top bar's two controls: the interface language (stored, then applied) and the low-energy toggle
// (one change at a time, then every source reloads silently).
export function useTopbarControls({
  dispatch,
  preferenceOrder,
  energyMode,
  reloadAllSilently,
}: {
  dispatch: Dispatch<TodayAction>;
  preferenceOrder: ReplyOrder;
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
        preferenceOrder.startWrite();
        const prefs = await settingsApi.updatePreferences({ ui_locale: locale, content_locale: locale });
        preferenceOrder.writeLanded();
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
    [setLocale, tSettings, dispatch, setLocaleUpdating, preferenceOrder],
  );

  const modeChanging = useRef(false);
  const toggleEnergy = useCallback(async () => {
    if (modeChanging.current) return;
    modeChanging.current = true;
    try {
      await energyApi.setMode(energyMode === "low" ? "normal" : "low");
      await reloadAllSilently();
    } catch (failure) {
      console.error("Failed to change energy mode:", failure);
    } finally {
      modeChanging.current = false;
    }
  }, [energyMode, reloadAllSilently]);

  return { changeLocale, localeUpdating, toggleEnergy };
}
