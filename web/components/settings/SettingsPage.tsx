"use client";

import { useTranslations } from "next-intl";
import { useRouter } from "next/navigation";
import { useCallback, useEffect, useState } from "react";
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
import { FieldWrites } from "@/lib/requests/field-writes";
import { orderedLoad } from "@/lib/requests/ordered-load";
import { ReplyOrder } from "@/lib/requests/reply-order";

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

type Loaded = { ok: true; page: PageData; personalization: PersonalizationValue | null } | { ok: false };

// The page data and the personalisation together; the personalisation failing only hides its section.
async function loadPageData(): Promise<Loaded> {
  try {
    const [page, personalization] = await Promise.all([
      settingsApi.getSettingsPage(),
      settingsApi.getPersonalization().catch((error: unknown) => {
        console.error("Failed to load assistant personalization:", error);
        return null;
      }),
    ]);
    const data = { settings: {}, account: {}, ...(page as Partial<PageData>) } as PageData;
    return { ok: true, page: data, personalization: personalization as PersonalizationValue | null };
  } catch (error) {
    console.error("Failed to load settings:", error);
    return { ok: false };
  }
}

function SettingsContent() {
  const t = useTranslations("SettingsPage");
  const { heading, onRetry } = useRetryFocus();
  const router = useRouter();
  const { logout, refreshUser } = useAuth();
  const { isPending: switchingLocale, setLocale } = useAppLocaleController();
  const [data, setData] = useState<PageData | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadFailed, setLoadFailed] = useState(false);
  // preference changes under way
  const [updating, setUpdating] = useState(0);
  const [personalization, setPersonalization] = useState<PersonalizationValue | null>(null);
  const [savingPersonalization, setSavingPersonalization] = useState(false);
  const [savingAccount, setSavingAccount] = useState(false);
  const [loggingOut, setLoggingOut] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const helper = useAiHelper();
  // The page loads once per mount and again on retry; only the newest load is shown, a reply to a run
  // strict mode cleaned up is dropped, and a load asked before a preference change that has answered
  // since is asked again (its copy would take the change back). The load depends on nothing the page
  // writes, so switching the language here does not load the page again.
  const [order] = useState(() => new ReplyOrder());
  const [replies] = useState(() => new FieldWrites());
  const load = useCallback(() => {
    // The page data never fails as a promise: a failure is its own outcome.
    void orderedLoad(order, loadPageData).then((outcome) => {
      if (!outcome?.ok) return;
      const loaded = outcome.value;
      if (loaded.ok) {
        setData(loaded.page);
        setPersonalization(loaded.personalization);
      } else {
        setLoadFailed(true);
      }
      setLoading(false);
    });
  }, [order]);

  useEffect(() => {
    load();
    return () => order.dropLoads();
  }, [load, order]);

  const retry = () => {
    setLoading(true);
    setLoadFailed(false);
    load();
  };

  useStoredLocaleSync(data?.settings.ui_locale);

  // One preference change; a failure is told to the user and handed on to the control. The changes of
  // one preference go one at a time, and one that a newer choice replaced while it waited is not sent
  // (undefined); changes of others answer in any order: the newest choice is what stays shown.
  const updatePreference = useCallback(
    async (patch: Preferences): Promise<Preferences | undefined> => {
      if (!data) return undefined;
      setUpdating((count) => count + 1);
      try {
        const sent = await replies.send(patch, (live) => {
          order.startWrite();
          return settingsApi.updatePreferences(live) as Promise<Preferences>;
        });
        if (!sent) return undefined;
        order.writeLanded();
        setData((current) => (current ? { ...current, settings: replies.take(current.settings, sent.ticket, sent.reply) } : current));
        return sent.reply;
      } catch (error) {
        console.error("Failed to update settings:", error);
        toast({ title: t("updateErrorTitle"), description: t("updateErrorDescription"), variant: "destructive" });
        throw error;
      } finally {
        setUpdating((count) => count - 1);
      }
    },
    [t, data, order, replies],
  );

  const changeLanguage = async (locale: AppLocale) => {
    const reply = await updatePreference({ ui_locale: locale, content_locale: locale });
    if (!reply) return;
    const next = String(reply.ui_locale ?? locale);
    const [translate] = await Promise.all([loadTranslator(next, "Language"), setLocale(next)]);
    toast({ title: translate("syncToastTitle"), description: translate("syncToastDescription") });
  };

  const savePersonalization = async (change: Record<string, unknown>) => {
    setSavingPersonalization(true);
    try {
      const reply = await settingsApi.updatePersonalization(change);
      setPersonalization(reply as PersonalizationValue);
      if (change.reset_user_background_to_compiled === true) {
        toast({ title: t("personalizationResetTitle"), description: t("personalizationResetDescription") });
      } else {
        toast({ title: t("personalizationSavedTitle"), description: t("personalizationSavedDescription") });
      }
    } catch (error) {
      console.error("Failed to update assistant personalization:", error);
      toast({ title: t("personalizationSaveErrorTitle"), description: t("personalizationSaveErrorDescription"), variant: "destructive" });
      throw error;
    } finally {
      setSavingPersonalization(false);
    }
  };

  const saveAccount = async ({ displayName, avatarUrl }: { displayName: string; avatarUrl: string }) => {
    setSavingAccount(true);
    try {
      const reply = (await settingsApi.updateAccountInfo({ display_name: displayName, avatar_url: avatarUrl })) as Account;
      await refreshUser();
      setData((current) => (current ? { ...current, account: { ...current.account, ...reply } } : current));
      toast({ title: t("accountSavedTitle"), description: t("accountSavedDescription") });
    } catch (error) {
      console.error("Failed to update account info:", error);
      toast({ title: t("accountSaveErrorTitle"), description: t("accountSaveErrorDescription"), variant: "destructive" });
      throw error;
    } finally {
      setSavingAccount(false);
    }
  };

  const doLogout = async () => {
    setLoggingOut(true);
    try {
      await logout();
      router.replace("/login");
      router.refresh();
    } catch (error) {
      console.error("Failed to logout:", error);
      toast({ title: t("logoutErrorTitle"), description: t("logoutErrorDescription"), variant: "destructive" });
    } finally {
      setLoggingOut(false);
    }
  };

  const deleteAccount = async () => {
    setDeleting(true);
    let reply: { message?: string };
    try {
      reply = (await settingsApi.deleteAccount()) as { message?: string };
    } catch (error) {
      console.error("Failed to delete account:", error);
      toast({ title: t("deleteErrorTitle"), description: t("deleteErrorDescription"), variant: "destructive" });
      setDeleting(false);
      return;
    }
    toast({ title: t("deleteSuccessTitle"), description: reply?.message });
    try {
      await logout();
    } catch (error) {
      console.error("Failed to logout after delete:", error);
    }
    // Deleting stays set while the page leaves.
    router.replace("/login");
    router.refresh();
  };

  const settings = data?.settings ?? {};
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
                isSavingAccount={savingAccount}
                onLogout={() => void doLogout()}
                isLoggingOut={loggingOut}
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
                isUpdating={updating > 0 || switchingLocale}
              />
              {personalization ? (
                <AssistantPersonalizationSection value={personalization} onSave={savePersonalization} isSaving={savingPersonalization} />
              ) : null}
              <GeneralSection appVersion={data.app_version} onPrivacyPolicy={() => window.open("/privacy", "_blank", "noopener,noreferrer")} />
              <DeleteAccountButton onConfirm={() => void deleteAccount()} isDeleting={deleting} />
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
