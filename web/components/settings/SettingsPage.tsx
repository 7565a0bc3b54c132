"use client";

import { useTranslations } from "next-intl";
import { useRouter } from "next/navigation";
import { useCallback, useEffect, useRef, useState } from "react";
import { AiHelperControls } from "@/components/ai-helper/AiHelperFrame";
import { useAiHelper } from "@/components/ai-helper/useAiHelper";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { DesktopSidebar } from "@/components/layout/DesktopSidebar";
import { QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { AccountSection, type SyncStatus } from "@/components/settings/AccountSection";
import { AssistantPersonalizationSection } from "@/components/settings/AssistantPersonalizationSection";
import { DeleteAccountButton } from "@/components/settings/DeleteAccountButton";
import { GeneralSection } from "@/components/settings/GeneralSection";
import type { PersonalizationValue } from "@/components/settings/personalization";
import { PreferencesSection } from "@/components/settings/PreferencesSection";
import { LocalRuntimeOverviewCard } from "@/components/settings/SettingsOverviewLinkCard";
import { useRetryFocus } from "@/components/ui/focus-handoff";
import { Spinner } from "@/components/ui/Spinner";
import { toast } from "@/components/ui/toast-store";
import { settingsApi } from "@/lib/api/endpoints";
import { useAuth } from "@/lib/auth/AuthProvider";
import { useAppLocaleController, useStoredLocaleSync } from "@/lib/locale/AppLocaleProvider";
import type { AppLocale } from "@/lib/locale/locales";
import { loadTranslator } from "@/lib/locale/messages";
import { useLoad, useRequests } from "@/lib/requests/hooks";
import { PREFERENCES_KEY } from "@/lib/requests/keys";
import { usePress } from "@/lib/requests/press";

type Preferences = {
  ui_locale?: string;
  content_locale?: string;
  reminder_style?: string;
  time_estimation_preference?: string;
  today_entry_view_preference?: string;
  notification_enabled?: boolean;
  sound_quick_timer_operation_enabled?: boolean;
  sound_quick_timer_alarm_enabled?: boolean;
  sound_milestone_enabled?: boolean;
  focus_duration_minutes?: number;
  [key: string]: unknown;
};

type Account = { display_name?: string | null; avatar_url?: string | null; email?: string | null; sync_status?: SyncStatus };

type PageData = { settings: Preferences; account: Account; app_version?: string };

type Loaded = { page: PageData; personalization: PersonalizationValue | null };

// The page data and the personalisation together; the personalisation failing only hides its section.
async function loadPageData(signal: AbortSignal): Promise<Loaded> {
  const [page, personalization] = await Promise.all([
    settingsApi.getSettingsPage(),
    settingsApi.getPersonalization().catch((error: unknown) => {
      if (!signal.aborted) console.error("Failed to load assistant personalization:", error);
      return null;
    }),
  ]);
  const data = { settings: {}, account: {}, ...(page as Partial<PageData>) } as PageData;
  return { page: data, personalization: personalization as PersonalizationValue | null };
}

// The preferences record: its writes go one at a time, and the loads of the page wait for them.

// A choice not yet answered: shown over the stored value until the write that carries it answers.
// One press's choice of one preference; the same object stands for it until its reply settles it.
type Choice = { value: unknown };

function SettingsContent() {
  const t = useTranslations("SettingsPage");
  const { heading, onRetry } = useRetryFocus();
  const router = useRouter();
  const { logout, refreshUser } = useAuth();
  const { isPending: switchingLocale, setLocale } = useAppLocaleController();
  const helper = useAiHelper();
  const requests = useRequests();
  const loaded = useLoad(requests, PREFERENCES_KEY, loadPageData);
  const update = loaded.update;
  const data = loaded.data?.page;
  const personalization = loaded.data?.personalization ?? null;
  const loading = loaded.loading && !loaded.data;
  const loadFailed = loaded.failed;
  const failure = loaded.error;
  useEffect(() => {
    if (failure !== undefined) console.error("Failed to load settings:", failure);
  }, [failure]);

  const retry = () => void loaded.reload();

  // The choices under way, by preference, shown over what the service returned; and the choices not yet
  // sent, which the next write to go carries all together.
  const [chosen, setChosen] = useState<Record<string, Choice>>({});
  const unsent = useRef<Record<string, Choice>>({});

  useStoredLocaleSync(data?.settings.ui_locale);

  // One preference change. The newest choice is shown at once and sent: the writes of the preferences go
  // one at a time, and one replaced while it waited is not sent, the write after it carrying its choice.
  // A failure is told to the user and handed on to the control, which shows the stored value again.
  const updatePreference = useCallback(
    async (patch: Preferences): Promise<Preferences | undefined> => {
      if (!data) return undefined;
      const choices: Record<string, Choice> = Object.fromEntries(Object.entries(patch).map(([key, value]) => [key, { value }]));
      Object.assign(unsent.current, choices);
      setChosen((current) => ({ ...current, ...choices }));
      let sent: Record<string, Choice> | null = null;
      const outcome = await requests.write(
        PREFERENCES_KEY,
        (signal) => {
          sent = unsent.current;
          unsent.current = {};
          const body = Object.fromEntries(Object.entries(sent).map(([key, choice]) => [key, choice.value]));
          return settingsApi.updatePreferences(body, { signal }) as Promise<Preferences>;
        },
        { replaceable: true },
      );
      // Replaced while it waited: the newer write carries this choice.
      if (outcome.status === "cancelled") return undefined;
      // The choices this write answers for (never sent: the ones of this press, given up).
      const answered: Record<string, Choice> = sent ?? Object.fromEntries(Object.entries(unsent.current).filter(([key, choice]) => choice === choices[key]));
      if (!sent) for (const key of Object.keys(answered)) delete unsent.current[key];
      setChosen((current) => {
        const next = { ...current };
        for (const [key, choice] of Object.entries(answered)) if (next[key] === choice) delete next[key];
        return next;
      });
      if (outcome.status === "ok") {
        const reply = outcome.value;
        update((current) => (current ? { ...current, page: { ...current.page, settings: { ...current.page.settings, ...reply } } } : current));
        return reply;
      }
      console.error("Failed to update settings:", outcome.error);
      toast({ title: t("updateErrorTitle"), description: t("updateErrorDescription"), variant: "destructive" });
      throw outcome.error;
    },
    [t, data, requests, update],
  );

  const changeLanguage = async (locale: AppLocale) => {
    const reply = await updatePreference({ ui_locale: locale, content_locale: locale });
    if (!reply) return;
    const next = String(reply.ui_locale ?? locale);
    const [translate] = await Promise.all([loadTranslator(next, "Language"), setLocale(next)]);
    toast({ title: translate("syncToastTitle"), description: translate("syncToastDescription") });
  };

  const savePersonalization = async (change: Record<string, unknown>) => {
    const outcome = await requests.write("personalization", (signal) => settingsApi.updatePersonalization(change, { signal }));
    if (outcome.status === "ok") {
      const reply = outcome.value as PersonalizationValue;
      update((current) => (current ? { ...current, personalization: reply } : current));
      if (change.reset_user_background_to_compiled === true) {
        toast({ title: t("personalizationResetTitle"), description: t("personalizationResetDescription") });
      } else {
        toast({ title: t("personalizationSavedTitle"), description: t("personalizationSavedDescription") });
      }
      return;
    }
    const error = outcome.status === "error" ? outcome.error : undefined;
    console.error("Failed to update assistant personalization:", error);
    toast({ title: t("personalizationSaveErrorTitle"), description: t("personalizationSaveErrorDescription"), variant: "destructive" });
    throw error;
  };

  const saveAccount = async ({ displayName, avatarUrl }: { displayName: string; avatarUrl: string }) => {
    const outcome = await requests.write("account", async (signal) => {
      const reply = (await settingsApi.updateAccountInfo({ display_name: displayName, avatar_url: avatarUrl }, { signal })) as Account;
      await refreshUser();
      return reply;
    });
    if (outcome.status !== "ok") {
      const error = outcome.status === "error" ? outcome.error : undefined;
      console.error("Failed to update account info:", error);
      toast({ title: t("accountSaveErrorTitle"), description: t("accountSaveErrorDescription"), variant: "destructive" });
      throw error;
    }
    const reply = outcome.value;
    update((current) => (current ? { ...current, page: { ...current.page, account: { ...current.page.account, ...reply } } } : current));
    toast({ title: t("accountSavedTitle"), description: t("accountSavedDescription") });
    return true;
  };

  const doLogout = async () => {
    try {
      await logout();
      router.replace("/login");
      router.refresh();
    } catch (error) {
      console.error("Failed to logout:", error);
      toast({ title: t("logoutErrorTitle"), description: t("logoutErrorDescription"), variant: "destructive" });
    }
  };

  // Stays busy while the page leaves after the account is gone.
  const [deleted, setDeleted] = useState(false);
  const deleteAccount = usePress(async () => {
    let reply: { message?: string };
    try {
      reply = (await settingsApi.deleteAccount()) as { message?: string };
    } catch (error) {
      console.error("Failed to delete account:", error);
      toast({ title: t("deleteErrorTitle"), description: t("deleteErrorDescription"), variant: "destructive" });
      return;
    }
    setDeleted(true);
    toast({ title: t("deleteSuccessTitle"), description: reply?.message });
    try {
      await logout();
    } catch (error) {
      console.error("Failed to logout after delete:", error);
    }
    router.replace("/login");
    router.refresh();
  });

  // What was stored, with the choices under way over it.
  const settings: Preferences = { ...(data?.settings ?? {}), ...Object.fromEntries(Object.entries(chosen).map(([key, choice]) => [key, choice.value])) };
  const on =
    <T,>(key: string) =>
    (value: T) =>
      updatePreference({ [key]: value });

  return (
    <div className="flex min-h-screen">
      <DesktopSidebar activeKey="settings" />
      <div className="flex min-w-0 flex-1 flex-col">
        <header className="sticky top-0 z-30 border-b border-line bg-surface-strong/95 backdrop-blur-xl">
          <h1 ref={heading} className="mx-auto w-full max-w-2xl px-4 py-4 text-xl font-bold text-ink md:px-8">
            {t("title")}
          </h1>
        </header>
        <main className="mx-auto flex w-full max-w-2xl flex-1 flex-col gap-5 px-4 pt-5 pb-28 md:px-8 md:pb-12">
          {loading ? (
            <div className="flex flex-1 items-center justify-center gap-3 py-20 text-muted">
              <Spinner className="h-6 w-6 border-brand/25 border-t-brand text-brand" />
              <span>{t("loading")}</span>
            </div>
          ) : loadFailed || !data ? (
            <div role="alert" className="flex flex-col items-center gap-4 py-20 text-center">
              <p className="text-ink">{t("loadError")}</p>
              <button
                type="button"
                onClick={(event) => onRetry(event, retry)}
                className="inline-flex h-10 items-center justify-center rounded-xl bg-brand px-5 text-sm font-semibold text-on-brand hover:bg-brand-strong"
              >
                {t("retry")}
              </button>
            </div>
          ) : (
            <>
              <AccountSection
                avatarUrl={data.account.avatar_url}
                displayName={data.account.display_name}
                email={data.account.email}
                syncStatus={data.account.sync_status ?? "synced"}
                onSaveAccount={saveAccount}
                onLogout={doLogout}
              />
              <LocalRuntimeOverviewCard />
              <PreferencesSection
                values={{
                  uiLocale: settings.ui_locale ?? "en-US",
                  contentLocale: settings.content_locale ?? settings.ui_locale ?? "en-US",
                  reminderStyle: settings.reminder_style ?? "standard",
                  timeEstimationPreference: settings.time_estimation_preference ?? "normal",
                  todayEntryViewPreference: settings.today_entry_view_preference ?? "starter",
                  notificationEnabled: settings.notification_enabled !== false,
                  soundQuickTimerOperationEnabled: settings.sound_quick_timer_operation_enabled !== false,
                  soundQuickTimerAlarmEnabled: settings.sound_quick_timer_alarm_enabled !== false,
                  soundMilestoneEnabled: settings.sound_milestone_enabled !== false,
                  focusDurationMinutes: settings.focus_duration_minutes ?? 25,
                }}
                onLanguageChange={changeLanguage}
                onReminderStyleChange={on<string>("reminder_style")}
                onTimeEstimationChange={on<string>("time_estimation_preference")}
                onTodayEntryViewPreferenceChange={on<string>("today_entry_view_preference")}
                onNotificationEnabledChange={on<boolean>("notification_enabled")}
                onSoundQuickTimerOperationEnabledChange={on<boolean>("sound_quick_timer_operation_enabled")}
                onSoundQuickTimerAlarmEnabledChange={on<boolean>("sound_quick_timer_alarm_enabled")}
                onSoundMilestoneEnabledChange={on<boolean>("sound_milestone_enabled")}
                onFocusDurationChange={on<number>("focus_duration_minutes")}
                isUpdating={switchingLocale}
              />
              {personalization ? <AssistantPersonalizationSection value={personalization} onSave={savePersonalization} /> : null}
              <GeneralSection appVersion={data.app_version} onPrivacyPolicy={() => window.open("/privacy", "_blank", "noopener,noreferrer")} />
              <DeleteAccountButton confirm={deleteAccount.press()} isDeleting={deleteAccount.pending || deleted} deleted={deleted} />
            </>
          )}
        </main>
      </div>
      <AiHelperControls activeKey="me" helper={helper} />
      <QuickTimerToast />
    </div>
  );
}

export default function SettingsPage() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <SettingsContent />
      </QuickTimerProvider>
    </AuthGuard>
  );
}
