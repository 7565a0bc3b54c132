"use client";

import { RotateCw } from "lucide-react";
import { useTranslations } from "next-intl";
import { useCallback, useMemo, useReducer } from "react";
import { AIFabButton } from "@/components/ai-helper/AIFabButton";
import { AiHelperModal } from "@/components/ai-helper/AiHelperModal";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { useQuery } from "@/components/auth/QueryProbe";
import { DesktopSidebar } from "@/components/layout/DesktopSidebar";
import { MobileBottomNav } from "@/components/layout/MobileBottomNav";
import { QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { TimelineSection } from "@/components/timeline/TimelineSection";
import { cn } from "@/components/ui/cn";
import { useRetryFocus } from "@/components/ui/focus-handoff";
import { HeroDefault, HeroEmpty, HeroSkeleton, HeroStarter } from "@/components/today/HeroNextAction";
import { TaskTextMode } from "@/components/today/text-mode/TaskTextMode";
import { ScheduleArrangeModal, useDayArranging } from "@/components/today/ScheduleArrangeModal";
import { Topbar } from "@/components/today/Topbar";
import { AiWorkIndicator, OverdueAlert } from "@/components/today/TodayBanners";
import { type SwitchMode, TodayViewSwitch } from "@/components/today/TodayViewSwitch";
import { aiIndicatorFor, greetingParts, resolveTaskView, type TaskView } from "@/components/today/today-rules";
import { initialTodayState, todayReducer } from "@/components/today/today-state";
import { useStarterInput } from "@/components/today/useStarterInput";
import { focusHref, useTimelineActions } from "@/components/today/useTimelineActions";
import { useTodayPreferences, useTopbarControls } from "@/components/today/useTodayPreferences";
import { useTodaySources } from "@/components/today/useTodaySources";
import { useTodayView } from "@/components/today/useTodayView";
import { createContextFromTask, createPendingAction } from "@/lib/ai-helper/task-assist";
import type { AiHelperTab, PendingAction } from "@/lib/ai-helper/types";
import { taskApi } from "@/lib/api/endpoints";
import { useAuth } from "@/lib/auth/AuthProvider";
import { useStoredLocaleSync } from "@/lib/locale/AppLocaleProvider";

function TodayContent() {
  const t = useTranslations("TodayPage");
  const { heading, onRetry } = useRetryFocus();
  const { user } = useAuth();
  const [query, queryProbe] = useQuery();
  const taskViewParam = query?.get("taskView") ?? null;

  const sources = useTodaySources();
  const { energyStatus, energyMode, aiStatus, today, tomorrow, overdue, loading, now, reloadTimeline } = sources;
  const [state, dispatch] = useReducer(todayReducer, initialTodayState);
  const { uiLocale, entryPreference, preferencesFailed, heroVariant, variantChosenHere, aiHelper } = state;
  useStoredLocaleSync(uiLocale);
  const preferences = useTodayPreferences(dispatch, variantChosenHere);
  const { changeLocale, localeUpdating, energyToggle } = useTopbarControls({
    dispatch,
    requests: preferences.requests,
    energyMode: energyMode.data?.mode ?? null,
    reloadAllSilently: sources.reloadAllSilently,
  });

  // A failed preference read shows the default entry instead of waiting for preferences that never come.
  const effectivePreference = entryPreference ?? (preferencesFailed ? "starter" : null);
  const view: TaskView = resolveTaskView(taskViewParam, effectivePreference);
  const { setView, refresh, onTextSaved } = useTodayView({ view, dispatch, reloadTimeline });

  const arranging = useDayArranging({
    timeZone: sources.timeZone,
    todayKey: sources.todayKey,
    overdue: () => overdue.data?.tasks ?? [],
    today: () => today.data?.tasks ?? [],
    reloadToday: () => today.reload(),
    reloadOverdue: () => overdue.reload(),
  });

  const onSwitch = (mode: SwitchMode) => {
    if (mode === "text") {
      setView("text");
      return;
    }
    dispatch({ type: "variantChosen", variant: mode === "default" ? "default" : "starter" });
    setView("timeline");
  };

  const openAiHelper = useCallback((tab: AiHelperTab) => dispatch({ type: "aiHelperOpened", tab }), [dispatch]);
  const openAiHelperWithAction = useCallback((action: PendingAction) => dispatch({ type: "aiHelperOpenedWithAction", action }), [dispatch]);
  const { go, openTaskPage, act, rowActions, addTaskPress } = useTimelineActions({
    todayKey: sources.todayKey,
    reloadTimeline,
    openTextMode: () => setView("text"),
    optimize: () => void arranging.previewOptimize(),
    openAiHelper,
    openAiHelperWithAction,
  });
  const starter = useStarterInput({ heroVariant, today: today.data, openAiHelperWithAction });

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

  let hero;
  if ((!taskViewParam && effectivePreference === null) || (view === "timeline" && loading)) hero = <HeroSkeleton />;
  else if (view === "text") hero = <TaskTextMode onBack={() => setView("timeline")} refreshToken={state.textRefreshToken} onSaved={onTextSaved} />;
  else if (heroVariant === "starter")
    hero = (
      <HeroStarter
        header={header}
        text={starter.text}
        onTextChange={starter.setText}
        error={starter.error}
        onErrorChange={starter.setError}
        onSubmit={starter.submit}
        voice={{ control: starter.voiceControl }}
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
        onSnooze={act("Failed to snooze task:", (signal) => taskApi.snooze(currentMva.id, { snooze_minutes: 30 }, { signal }))}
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
          energyToggle={energyToggle}
          energyMode={energyMode.data?.mode ?? null}
          uiLocale={uiLocale}
          onLocaleChange={(locale) => void changeLocale(locale)}
          isLocaleUpdating={localeUpdating}
        />
        <h1 ref={heading} className="sr-only">
          {t("timeline.today")}
        </h1>
        {preferencesFailed && entryPreference === null ? (
          <div role="alert" className="flex items-center justify-between gap-3 rounded-2xl border border-line bg-surface px-4 py-2.5 text-sm text-muted">
            <span>{t("preferencesFailed")}</span>
            <button
              type="button"
              onClick={(event) => onRetry(event, () => preferences.load())}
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
            addTask={addTaskPress}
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
        onClose={() => dispatch({ type: "aiHelperClosed" })}
        onTabChange={(tab) => dispatch({ type: "aiHelperTabChanged", tab })}
        pendingAction={aiHelper.pendingAction}
        clearComposerContextToken={state.clearComposerContextToken}
        onPendingActionConsumed={() => dispatch({ type: "pendingActionConsumed" })}
        onAIResponse={(_content, context, meta) => {
          if (meta?.hasTaskMutation || context?.task_id) refresh();
        }}
      />
      <ScheduleArrangeModal state={arranging.state} onClose={arranging.close} confirm={arranging.confirm} onToggleIncludeToday={arranging.toggleIncludeToday} />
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
