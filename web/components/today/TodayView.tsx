"use client";

import { Mic, RotateCw } from "lucide-react";
import { useRouter } from "next/navigation";
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { AIFabButton } from "@/components/ai-helper/AIFabButton";
import { AiHelperModal } from "@/components/ai-helper/AiHelperModal";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { useQuery } from "@/components/auth/QueryProbe";
import { DesktopSidebar } from "@/components/layout/DesktopSidebar";
import { MobileBottomNav } from "@/components/layout/MobileBottomNav";
import { usePageRefreshFlag } from "@/components/tasks/usePageRefreshFlag";
import { QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { TimelineSection } from "@/components/timeline/TimelineSection";
import { cn } from "@/components/ui/cn";
import { HeroDefault, HeroEmpty, HeroSkeleton, HeroStarter } from "@/components/today/HeroNextAction";
import { TaskTextMode } from "@/components/today/text-mode/TaskTextMode";
import { ScheduleArrangeModal, useDayArranging } from "@/components/today/ScheduleArrangeModal";
import { Topbar } from "@/components/today/Topbar";
import { toast } from "@/components/ui/toast-store";
import { AiWorkIndicator, OverdueAlert } from "@/components/today/TodayBanners";
import { type SwitchMode, TodayViewSwitch } from "@/components/today/TodayViewSwitch";
import {
  aiIndicatorFor,
  browserTimeZone,
  buildStarterPrompt,
  focusHrefForTask,
  greetingParts,
  type EntryPreference,
  type HeroVariant,
  mergeDayView,
  mergeOverdueView,
  normalizeEntryPreference,
  resolveTaskView,
  starterTaskCount,
  type TaskView,
} from "@/components/today/today-rules";
import { useDataSource } from "@/components/today/useDataSource";
import { createContextFromTask, createPendingAction, createPromptOnlyPendingAction, handleTaskAiAssist } from "@/lib/ai-helper/task-assist";
import type { AiHelperTab, PendingAction } from "@/lib/ai-helper/types";
import { aiApi, energyApi, settingsApi, taskApi, tasksApi } from "@/lib/api/endpoints";
import type { AiWorkStatus, DayTasksView, EnergyMode, EnergyStatus, OverdueTasksView } from "@/lib/tasks/day-records";
import { useAuth } from "@/lib/auth/AuthProvider";
import { useAppLocaleController, useStoredLocaleSync } from "@/lib/locale/AppLocaleProvider";
import type { AppLocale } from "@/lib/locale/locales";
import { loadTranslator } from "@/lib/locale/messages";
import { buildTaskPageHref } from "@/lib/tasks/links";
import type { TaskQuickAction, TimelineTask } from "@/lib/tasks/records";
import { requestPageRefresh } from "@/lib/tasks/refresh";
import { applyTranscript } from "@/lib/voice/transcript";
import { useVADSTTController } from "@/lib/voice/useVADSTTController";
import { VoiceIndicator } from "@/components/voice/VoiceIndicator";

// Focus opens on the task's next step; a task without one opens its own page.
const focusHref = (task: TimelineTask, source: string) => focusHrefForTask(task, source, buildTaskPageHref(task.id, { sourcePage: "today" }));

function TodayContent() {
  const t = useTranslations("TodayPage");
  const tPrompt = useTranslations("TodayStarterPrompt");
  const tSettings = useTranslations("SettingsPage");
  const router = useRouter();
  const { user } = useAuth();
  const { setLocale } = useAppLocaleController();
  const timeZone = useMemo(() => browserTimeZone(), []);
  const [query, queryProbe] = useQuery();
  const taskViewParam = query?.get("taskView") ?? null;

  const energyStatus = useDataSource(useCallback(async () => (await energyApi.getStatus(timeZone)) as unknown as EnergyStatus, [timeZone]));
  const energyMode = useDataSource(useCallback(async () => (await energyApi.getMode()) as unknown as EnergyMode, []));
  const aiStatus = useDataSource(useCallback(async () => (await aiApi.getStatus()) as unknown as AiWorkStatus, []));
  const today = useDataSource(
    useCallback(async () => (await tasksApi.getTodayTasks(timeZone)) as unknown as DayTasksView, [timeZone]),
    mergeDayView,
  );
  const tomorrow = useDataSource(
    useCallback(async () => (await tasksApi.getTomorrowTasks(timeZone)) as unknown as DayTasksView, [timeZone]),
    mergeDayView,
  );
  const overdue = useDataSource(
    useCallback(async () => (await tasksApi.getOverdueTasks()) as unknown as OverdueTasksView, []),
    mergeOverdueView,
  );

  const [uiLocale, setUiLocale] = useState<string | null>(null);
  const [entryPreference, setEntryPreference] = useState<EntryPreference | null>(null);
  const [preferencesFailed, setPreferencesFailed] = useState(false);
  const [heroVariant, setHeroVariant] = useState<HeroVariant>("starter");
  const [variantChosenHere, setVariantChosenHere] = useState(false);
  const [textRefreshToken, setTextRefreshToken] = useState(0);
  const [starterText, setStarterText] = useState("");
  const [starterError, setStarterError] = useState<string | null>(null);
  const [aiHelper, setAiHelper] = useState<{ open: boolean; tab: AiHelperTab; pendingAction: PendingAction | null }>({
    open: false,
    tab: "chat",
    pendingAction: null,
  });
  const [clearComposerContextToken, setClearComposerContextToken] = useState(0);
  const [now, setNow] = useState(() => Date.now());

  useStoredLocaleSync(uiLocale);

  // Loaded at mount, again when a view is chosen here and on retry: only the newest reply is applied, so
  // the mount's reply landing after the user chose a view cannot switch the view back.
  const preferencesSeq = useRef(0);
  const loadPreferences = useCallback(
    (chosenHere: boolean) => {
      const mine = ++preferencesSeq.current;
      return settingsApi.getPreferences().then(
        (prefs) => {
          if (mine !== preferencesSeq.current) return;
          const preference = normalizeEntryPreference(prefs?.today_entry_view_preference);
          setPreferencesFailed(false);
          setUiLocale(typeof prefs?.ui_locale === "string" ? prefs.ui_locale : null);
          setEntryPreference(preference);
          if (!chosenHere) setHeroVariant(preference === "default" ? "default" : "starter");
        },
        (failure) => {
          if (mine !== preferencesSeq.current) return;
          console.error("Failed to load preferences:", failure);
          setPreferencesFailed(true);
        },
      );
    },
    [setHeroVariant, setUiLocale],
  );

  useEffect(() => {
    void loadPreferences(variantChosenHere);
  }, [loadPreferences, variantChosenHere]);

  useEffect(() => {
    void energyStatus.load();
    void energyMode.load();
    void aiStatus.load();
    void today.load();
    void tomorrow.load();
    void overdue.load();
    // The blocking loads run once at mount; later loads are silent reloads.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const loading = energyStatus.loading || energyMode.loading || aiStatus.loading || today.loading || overdue.loading;
  // A failed preference read shows the default entry instead of waiting for preferences that never come.
  const effectivePreference = entryPreference ?? (preferencesFailed ? "starter" : null);
  const view: TaskView = resolveTaskView(taskViewParam, effectivePreference);

  const reloadTimeline = useCallback(async () => {
    setNow(Date.now());
    await Promise.all([aiStatus.reload(), today.reload(), tomorrow.reload(), overdue.reload()]);
  }, [aiStatus, today, tomorrow, overdue, setNow]);

  const reloadAllSilently = useCallback(async () => {
    setNow(Date.now());
    await Promise.all([energyStatus.reload(), energyMode.reload(), aiStatus.reload(), today.reload(), tomorrow.reload(), overdue.reload()]);
  }, [energyStatus, energyMode, aiStatus, today, tomorrow, overdue, setNow]);

  const [localeUpdating, setLocaleUpdating] = useState(false);
  const changeLocale = useCallback(
    async (locale: AppLocale) => {
      setLocaleUpdating(true);
      try {
        const prefs = await settingsApi.updatePreferences({ ui_locale: locale, content_locale: locale });
        const stored = typeof prefs?.ui_locale === "string" ? prefs.ui_locale : locale;
        setUiLocale(stored);
        const [texts] = await Promise.all([loadTranslator(stored, "Language"), setLocale(stored)]);
        toast({ title: texts("syncToastTitle"), description: texts("preferenceToastDescription") });
      } catch (failure) {
        console.error("Failed to update language preference:", failure);
        toast({ variant: "destructive", title: tSettings("updateErrorTitle"), description: tSettings("updateErrorDescription") });
      } finally {
        setLocaleUpdating(false);
      }
    },
    [setLocale, tSettings, setUiLocale, setLocaleUpdating],
  );

  const modeChanging = useRef(false);
  const toggleEnergy = useCallback(async () => {
    if (modeChanging.current) return;
    modeChanging.current = true;
    try {
      const next = energyMode.data?.mode === "low" ? "normal" : "low";
      await energyApi.setMode(next);
      await reloadAllSilently();
    } catch (failure) {
      console.error("Failed to change energy mode:", failure);
    } finally {
      modeChanging.current = false;
    }
  }, [energyMode.data, reloadAllSilently]);

  const arranging = useDayArranging({
    timeZone,
    overdue: () => overdue.data?.tasks ?? [],
    today: () => today.data?.tasks ?? [],
    reloadToday: () => today.reload(),
    reloadOverdue: () => overdue.reload(),
  });

  const viewRef = useRef(view);
  useEffect(() => {
    viewRef.current = view;
  }, [view]);
  const refresh = useCallback(() => {
    if (viewRef.current === "text") setTextRefreshToken((n) => n + 1);
    else void reloadTimeline();
  }, [reloadTimeline, setTextRefreshToken]);

  usePageRefreshFlag("today", refresh);

  // The timeline reloads when the plain-text mode hands back after saving (or when a save it started
  // ends after the hand-back), so it never shows the lists from before the edit.
  const textSavedUnseen = useRef(false);
  const reloadTimelineRef = useRef(reloadTimeline);
  useEffect(() => {
    reloadTimelineRef.current = reloadTimeline;
  }, [reloadTimeline]);
  const onTextSaved = useCallback(() => {
    if (viewRef.current === "text") textSavedUnseen.current = true;
    else void reloadTimelineRef.current();
  }, []);
  useEffect(() => {
    if (view === "text" || !textSavedUnseen.current) return;
    textSavedUnseen.current = false;
    void reloadTimeline();
  }, [view, reloadTimeline]);

  const setView = useCallback(
    (next: TaskView) => {
      const params = new URLSearchParams(typeof window === "undefined" ? "" : window.location.search);
      params.set("taskView", next);
      router.replace(`/today/?${params.toString()}`, { scroll: false });
    },
    [router],
  );

  const onSwitch = (mode: SwitchMode) => {
    if (mode === "text") {
      setView("text");
      return;
    }
    setVariantChosenHere(true);
    setHeroVariant(mode === "default" ? "default" : "starter");
    setView("timeline");
  };

  const openAiHelper = useCallback(
    (tab: AiHelperTab) => {
      setClearComposerContextToken((n) => n + 1);
      setAiHelper({ open: true, tab, pendingAction: null });
    },
    [setAiHelper, setClearComposerContextToken],
  );
  const openAiHelperWithAction = useCallback((action: PendingAction) => setAiHelper({ open: true, tab: "chat", pendingAction: action }), [setAiHelper]);

  const go = useCallback((href: string) => router.push(href), [router]);
  const openTaskPage = useCallback(
    (task: { id: string }, autoFocusTitle = false) => go(buildTaskPageHref(task.id, { sourcePage: "today", autoFocusTitle })),
    [go],
  );

  const act = useCallback(
    (label: string, call: () => Promise<unknown>) => async () => {
      try {
        await call();
      } catch (failure) {
        console.error(label, failure);
        return;
      }
      await reloadTimeline();
    },
    [reloadTimeline],
  );

  const addTask = async () => {
    try {
      const task = await taskApi.create({ title: t("newTaskTitle"), density: 1 });
      requestPageRefresh("today");
      if (typeof task?.id === "string") openTaskPage({ id: task.id }, true);
    } catch (failure) {
      console.error("Failed to create task:", failure);
    }
  };

  // Rows are memoised: they get handlers that stay the same object for the page's life and call the
  // latest closures, so a reload redraws only rows whose task changed.
  const buildActions = () => ({
    openTextMode: () => setView("text"),
    addTask: () => void addTask(),
    optimize: () => void arranging.previewOptimize(),
    taskClick: (task: TimelineTask) => go(focusHref(task, "today-task")),
    edit: (task: TimelineTask) => openTaskPage(task, true),
    complete: (id: string) => act("Failed to complete task:", () => taskApi.complete(id))(),
    snooze: (id: string, minutes: number) => act("Failed to snooze task:", () => taskApi.snooze(id, { snooze_minutes: minutes }))(),
    remove: (id: string) => act("Failed to delete task:", () => taskApi.delete(id))(),
    markInProgress: (id: string) => act("Failed to update task:", () => taskApi.update(id, { status: "in_progress" }))(),
    toggleMustDo: (id: string, mustDo: boolean) => act("Failed to update task:", () => taskApi.update(id, { must_do_today: mustDo }))(),
    aiAssist: (task: TimelineTask, quickAction?: TaskQuickAction) =>
      handleTaskAiAssist({
        task,
        quickAction,
        openAiHelper,
        openAiHelperWithAction,
        openDecomposeTask: (target) => openTaskPage(target),
        treatDraftAsDecompose: true,
      }),
  });
  const latestActions = useRef<ReturnType<typeof buildActions> | null>(null);
  useEffect(() => {
    latestActions.current = buildActions();
  });
  const [rowActions] = useState(() => ({
    openTextMode: () => latestActions.current?.openTextMode(),
    addTask: () => latestActions.current?.addTask(),
    optimize: () => latestActions.current?.optimize(),
    taskClick: (task: TimelineTask) => latestActions.current?.taskClick(task),
    edit: (task: TimelineTask) => latestActions.current?.edit(task),
    complete: (id: string) => latestActions.current?.complete(id),
    snooze: (id: string, minutes: number) => latestActions.current?.snooze(id, minutes),
    remove: (id: string) => latestActions.current?.remove(id),
    markInProgress: (id: string) => latestActions.current?.markInProgress(id),
    toggleMustDo: (id: string, mustDo: boolean) => latestActions.current?.toggleMustDo(id, mustDo),
    aiAssist: (task: TimelineTask, quickAction?: TaskQuickAction) => latestActions.current?.aiAssist(task, quickAction),
  }));

  const greetingKeys = greetingParts(energyStatus.data, user?.display_name);
  const greeting = {
    title: `${t(greetingKeys.prefixKey)}, ${greetingKeys.name ?? t("fallbackDisplayName")}`,
    status: t(greetingKeys.statusKey),
  };

  const currentMva = today.data?.current_mva ?? null;
  const companionHref = currentMva ? `/companion?task=${encodeURIComponent(currentMva.id)}` : "/companion";
  const switchActive: SwitchMode = view === "text" ? "text" : heroVariant;
  const header = <TodayViewSwitch active={switchActive} onSelect={onSwitch} companionHref={companionHref} />;

  const pageTaskIds = useMemo(() => {
    const ids = new Set<string>();
    for (const task of today.data?.tasks ?? []) ids.add(task.id);
    for (const task of tomorrow.data?.tasks ?? []) ids.add(task.id);
    for (const task of overdue.data?.tasks ?? []) ids.add(task.id);
    if (currentMva) ids.add(currentMva.id);
    return ids;
  }, [today.data, tomorrow.data, overdue.data, currentMva]);
  const indicator = aiIndicatorFor(aiStatus.data, pageTaskIds, now);

  const heroVariantRef = useRef(heroVariant);
  useEffect(() => {
    heroVariantRef.current = heroVariant;
  }, [heroVariant]);
  const voice = useVADSTTController({
    onTranscription: (result) => {
      if (!result.text || heroVariantRef.current !== "starter") return;
      setStarterText((previous) => applyTranscript(previous, result.text, { separator: "\n" }));
      setStarterError(null);
    },
    onError: () => setStarterError(t("hero.starter.voiceFailed")),
  });
  const recording = voice.state.isRecording;
  const voiceControl = (
    <button
      type="button"
      onClick={() => (recording ? voice.stopRecording() : void voice.startRecording())}
      aria-pressed={recording}
      className="relative inline-flex items-center gap-2 rounded-xl border border-line px-3 py-2.5 text-sm font-semibold text-ink transition hover:bg-black/5"
    >
      <Mic className="h-4 w-4" aria-hidden />
      {recording ? <VoiceIndicator active={voice.state.isSpeaking} /> : null}
      {recording ? t("hero.starter.voiceStop") : t("hero.starter.voiceStart")}
    </button>
  );

  const submitStarter = async (text: string) => {
    const prompt = buildStarterPrompt((key) => tPrompt(key), starterTaskCount(today.data), text);
    openAiHelperWithAction(createPromptOnlyPendingAction(prompt, true, { source: "today_starter" }));
  };

  let hero;
  if ((!taskViewParam && effectivePreference === null) || (view === "timeline" && loading)) hero = <HeroSkeleton />;
  else if (view === "text") hero = <TaskTextMode onBack={() => setView("timeline")} refreshToken={textRefreshToken} onSaved={onTextSaved} />;
  else if (heroVariant === "starter")
    hero = (
      <HeroStarter
        header={header}
        text={starterText}
        onTextChange={setStarterText}
        error={starterError}
        onErrorChange={setStarterError}
        onSubmit={submitStarter}
        voice={{ control: voiceControl }}
      />
    );
  else if (currentMva)
    hero = (
      <HeroDefault
        task={currentMva}
        header={header}
        onStartFocus={() => go(focusHref(currentMva, "hero-next-action"))}
        onQuickStart={() => openAiHelperWithAction(createPendingAction(createContextFromTask(currentMva, "hero_quick_start")))}
        onBreakDown={() => openTaskPage(currentMva)}
        onSnooze={act("Failed to snooze task:", () => taskApi.snooze(currentMva.id, { snooze_minutes: 30 }))}
      />
    );
  else hero = <HeroEmpty header={header} />;

  const sections = [
    {
      key: "today",
      title: t("timeline.today"),
      date: today.data?.date ?? new Date().toISOString(),
      tasks: today.data?.tasks ?? [],
      task_count: today.data?.total ?? 0,
      is_collapsed: false,
    },
    {
      key: "tomorrow",
      title: t("timeline.tomorrow"),
      date: tomorrow.data?.date ?? `${new Date().toISOString()}-tomorrow`,
      tasks: tomorrow.data?.tasks ?? [],
      task_count: tomorrow.data?.total ?? 0,
      is_collapsed: true,
    },
  ];

  return (
    <div className="flex min-h-screen">
      {queryProbe}
      <DesktopSidebar activeKey="today" />
      <main className={cn("mx-auto flex w-full min-w-0 flex-1 flex-col gap-5 px-4 pt-6 pb-28 md:px-8 md:pb-12", view === "text" ? "max-w-5xl" : "max-w-3xl")}>
        <Topbar
          greetingTitle={greeting.title}
          statusLabel={greeting.status}
          avatarUrl={typeof user?.avatar_url === "string" ? user.avatar_url : null}
          companionHref={companionHref}
          onEnergyToggle={() => void toggleEnergy()}
          energyMode={energyMode.data?.mode ?? null}
          uiLocale={uiLocale}
          onLocaleChange={(locale) => void changeLocale(locale)}
          isLocaleUpdating={localeUpdating}
        />
        <h1 className="sr-only">{t("timeline.today")}</h1>
        {preferencesFailed && entryPreference === null ? (
          <div role="alert" className="flex items-center justify-between gap-3 rounded-2xl border border-line bg-surface px-4 py-2.5 text-sm text-muted">
            <span>{t("preferencesFailed")}</span>
            <button
              type="button"
              onClick={() => void loadPreferences(variantChosenHere)}
              className="inline-flex items-center gap-1.5 rounded-lg px-2.5 py-1 font-semibold text-brand-deep hover:bg-brand/10"
            >
              <RotateCw className="h-3.5 w-3.5" aria-hidden />
              {t("retry")}
            </button>
          </div>
        ) : null}
        {view === "timeline" && indicator ? <AiWorkIndicator indicator={indicator} /> : null}
        {hero}
        {view === "timeline" && (overdue.data?.count ?? 0) > 0 ? (
          <OverdueAlert count={overdue.data?.count ?? 0} onRescheduleAll={() => arranging.previewReschedule(false)} />
        ) : null}
        {view === "timeline" ? (
          <TimelineSection
            sections={sections}
            loading={loading}
            virtualizeInWindow
            onOpenTextMode={rowActions.openTextMode}
            onAddTask={rowActions.addTask}
            onOptimize={rowActions.optimize}
            onTaskClick={rowActions.taskClick}
            onEdit={rowActions.edit}
            onComplete={rowActions.complete}
            onSnooze={rowActions.snooze}
            onDelete={rowActions.remove}
            onMarkInProgress={rowActions.markInProgress}
            onToggleMustDoToday={rowActions.toggleMustDo}
            onTaskAiAssist={rowActions.aiAssist}
          />
        ) : null}
      </main>
      <MobileBottomNav activeKey="today" center={<AIFabButton id="aiFabMobile" onAction={openAiHelper} />} />
      <AIFabButton id="aiFabDesktop" showDesktopTooltip onAction={openAiHelper} className="fixed right-8 bottom-8 z-40 hidden md:flex" />
      <AiHelperModal
        open={aiHelper.open}
        activeTab={aiHelper.tab}
        onClose={() => setAiHelper((h) => ({ ...h, open: false, pendingAction: null }))}
        onTabChange={(tab) => setAiHelper((h) => ({ ...h, tab }))}
        pendingAction={aiHelper.pendingAction}
        clearComposerContextToken={clearComposerContextToken}
        onPendingActionConsumed={() => setAiHelper((h) => ({ ...h, pendingAction: null }))}
        onAIResponse={(_content, context, meta) => {
          if (meta?.hasTaskMutation || context?.task_id) refresh();
        }}
      />
      <ScheduleArrangeModal
        state={arranging.state}
        onClose={arranging.close}
        onConfirm={() => void arranging.confirm()}
        onToggleIncludeToday={arranging.toggleIncludeToday}
      />
      <QuickTimerToast />
    </div>
  );
}

export function TodayView() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <TodayContent />
      </QuickTimerProvider>
    </AuthGuard>
  );
}
