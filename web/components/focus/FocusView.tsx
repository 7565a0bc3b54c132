"use client";

import { ArrowLeft, CheckCircle2, Lightbulb, Timer } from "lucide-react";
import { useRouter } from "next/navigation";
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useRef, useState } from "react";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { type QueryReader, useQuery } from "@/components/auth/QueryProbe";
import { DistractionPad } from "@/components/focus/DistractionPad";
import { FocusSheet } from "@/components/focus/FocusSheet";
import { FocusStuckMenu, type StuckAction } from "@/components/focus/FocusStuckMenu";
import { FocusTimerRing } from "@/components/focus/FocusTimerRing";
import { QuickTimerPanel, QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";
import { PrimaryButton, SecondaryButton } from "@/components/ui/PrimaryButton";
import { Spinner } from "@/components/ui/Spinner";
import { ToastAction } from "@/components/ui/toast";
import { toast } from "@/components/ui/toast-store";
import { focusApi, settingsApi } from "@/lib/api/endpoints";
import {
  type ActiveFocusSession,
  compactBody,
  DEFAULT_FOCUS_MINUTES,
  elapsedFromActive,
  type FocusStepCompletion,
  type FocusTarget,
  hasTarget,
  needsNewSession,
  nextStepAddress,
  readActiveSession,
  readFocusQuery,
  readStepCompletion,
  sessionMatchesTarget,
  shouldAutoStartFocusEntry,
} from "@/lib/focus/rules";

type CompletionState = {
  message: string;
  nextStepId: string | null;
  nextStepTitle: string | null;
  taskCompleted: boolean;
  taskId: string | null;
};

type Preview = { entry: string | null; taskTitle: string | null; stepTitle: string | null; estimatedMinutes: number | null };

const targetKey = (target: FocusTarget) => `${target.taskId ?? ""}\u0000${target.stepId ?? ""}`;
const NO_TARGET: FocusTarget = { taskId: null, stepId: null };

function FocusContent() {
  const t = useTranslations("FocusPage");
  const router = useRouter();

  const [target, setTarget] = useState<FocusTarget>(NO_TARGET);
  const [preview, setPreview] = useState<Preview>({ entry: null, taskTitle: null, stepTitle: null, estimatedMinutes: null });
  const lastQueryTarget = useRef<string | null>(null);
  const onQuery = useCallback((query: QueryReader) => {
    const read = readFocusQuery(query);
    setPreview({ entry: read.entry, taskTitle: read.taskTitle, stepTitle: read.stepTitle, estimatedMinutes: read.estimatedMinutes });
    const key = targetKey(read.target);
    if (key !== lastQueryTarget.current) {
      lastQueryTarget.current = key;
      setTarget(read.target);
    }
  }, []);
  const [query, queryProbe] = useQuery(onQuery);

  const [active, setActive] = useState<ActiveFocusSession | null>(null);
  const [loading, setLoading] = useState(true);
  const [completing, setCompleting] = useState(false);
  const [startingNext, setStartingNext] = useState(false);
  const [exiting, setExiting] = useState(false);
  const [stuckBusy, setStuckBusy] = useState(false);
  const [elapsed, setElapsed] = useState(0);
  const [defaultMinutes, setDefaultMinutes] = useState(DEFAULT_FOCUS_MINUTES);
  const [stuckOpen, setStuckOpen] = useState(false);
  const [padOpen, setPadOpen] = useState(false);
  const [timerOpen, setTimerOpen] = useState(false);
  const [exitOpen, setExitOpen] = useState(false);
  const [completion, setCompletion] = useState<CompletionState | null>(null);
  // The target whose start failed (or was answered with a session that does not match it).
  const [startFailedFor, setStartFailedFor] = useState<string | null>(null);

  // One automatic resume per session, spent as well by the user's own pause so that it holds; and one
  // automatic start per target until a running round of it is seen: a service that keeps answering with
  // another session must not make the page start over and over, yet a round that has run out may be
  // followed by a new one.
  const autoStarted = useRef(new Set<string>());
  const autoResumed = useRef(new Set<string>());
  const startInFlight = useRef(false);

  useEffect(() => {
    let mounted = true;
    settingsApi
      .getPreferences()
      .then((prefs) => {
        const minutes = (prefs as Record<string, unknown> | null)?.focus_duration_minutes;
        if (mounted && typeof minutes === "number" && Number.isFinite(minutes) && minutes > 0) setDefaultMinutes(minutes);
      })
      .catch((error) => console.error("Failed to fetch focus duration preferences:", error));
    return () => {
      mounted = false;
    };
  }, []);

  // Refreshes can overlap (the one at mount, one after a start, one after a pause): only the newest
  // reply is applied, and none after the page has gone.
  const refreshSeq = useRef(0);
  const refresh = useCallback(async () => {
    const mine = ++refreshSeq.current;
    try {
      const reply = readActiveSession(await focusApi.getActiveSession());
      if (mine !== refreshSeq.current) return;
      setActive(reply);
      if (reply) setElapsed(elapsedFromActive(reply));
    } catch (error) {
      if (mine === refreshSeq.current) console.error("Failed to fetch active session:", error);
    } finally {
      if (mine === refreshSeq.current) setLoading(false);
    }
  }, []);

  // The load at mount starts after the commit, so a mount that is taken back at once (strict mode's
  // rehearsal) sends nothing; its clean-up also drops any reply still on the way.
  useEffect(() => {
    let live = true;
    void Promise.resolve().then(() => {
      if (live) void refresh();
    });
    return () => {
      live = false;
      refreshSeq.current += 1;
    };
  }, [refresh]);

  const start = useCallback(
    async (goal: FocusTarget) => {
      if (startInFlight.current) return;
      startInFlight.current = true;
      setLoading(true);
      setStartFailedFor(null);
      try {
        await focusApi.startSession(compactBody({ task_id: goal.taskId, step_id: goal.stepId }));
        await refresh();
      } catch (error) {
        console.error("Failed to start session:", error);
        setStartFailedFor(targetKey(goal));
        setLoading(false);
      } finally {
        startInFlight.current = false;
      }
    },
    [refresh],
  );

  // A change of the round's state, then the round as the service now has it; a failure leaves the view.
  const changeSession = useCallback(
    async (change: () => Promise<unknown>, failure: string) => {
      try {
        await change();
        await refresh();
      } catch (error) {
        console.error(failure, error);
      }
    },
    [refresh],
  );
  const pause = useCallback(
    (id: string) => {
      autoResumed.current.add(id);
      return changeSession(() => focusApi.pauseSession(id), "Failed to pause session:");
    },
    [changeSession],
  );
  const resume = useCallback((id: string) => changeSession(() => focusApi.resumeSession(id), "Failed to resume session:"), [changeSession]);

  const queryKnown = query !== null;
  const autoStart = shouldAutoStartFocusEntry(preview.entry);

  // The automatic start: resume a matching paused session, else start one when the target needs it.
  useEffect(() => {
    if (!queryKnown || loading || !hasTarget(target) || !autoStart || startInFlight.current) return;
    const key = targetKey(target);
    const matching = active && sessionMatchesTarget(active, target) ? active : null;
    if (matching && matching.remaining_seconds > 0) autoStarted.current.delete(key);
    if (matching && matching.session.status === "paused" && !autoResumed.current.has(matching.session.id)) {
      autoResumed.current.add(matching.session.id);
      void resume(matching.session.id);
      return;
    }
    if (!needsNewSession(active, target)) return;
    if (autoStarted.current.has(key)) {
      setStartFailedFor(key);
      return;
    }
    autoStarted.current.add(key);
    void start(target);
  }, [active, target, loading, autoStart, queryKnown, resume, start]);

  const status = active?.session.status ?? null;
  useEffect(() => {
    if (status !== "active") return;
    const timer = setInterval(() => setElapsed((value) => value + 1), 1000);
    return () => clearInterval(timer);
  }, [status]);

  const goToday = useCallback(() => router.push("/today"), [router]);

  const continueNext = useCallback(
    async (taskId: string | null, stepId: string | null) => {
      if (!stepId || startInFlight.current) return;
      const goal = { taskId, stepId };
      startInFlight.current = true;
      autoStarted.current.add(targetKey(goal));
      setStartingNext(true);
      setStartFailedFor(null);
      lastQueryTarget.current = targetKey(goal);
      setTarget(goal);
      router.replace(nextStepAddress(taskId, stepId));
      try {
        await focusApi.startSession(compactBody({ task_id: taskId, step_id: stepId }));
        setCompletion(null);
        await refresh();
      } catch (error) {
        console.error("Failed to start next step session:", error);
      } finally {
        startInFlight.current = false;
        setStartingNext(false);
      }
    },
    [refresh, router],
  );

  const completeStep = useCallback(async () => {
    const session = active?.session;
    if (!session?.step_id || completing) return;
    setCompleting(true);
    try {
      const reply: FocusStepCompletion = readStepCompletion(await focusApi.completeStep({ focus_session_id: session.id, step_id: session.step_id }));
      // The completion supersedes every load asked before it: a late one would show the round running.
      refreshSeq.current += 1;
      setActive((current) => (current ? { ...current, session: { ...current.session, status: "completed" } } : current));
      // The completion dialog is the one notice of a finished step: it holds the way on and goes once
      // the user has chosen it, so no toast repeats it or outlives it.
      setCompletion({
        message: reply.celebration_message || t(reply.task_completed ? "completion.defaultTaskMessage" : "completion.defaultStepMessage"),
        nextStepId: reply.task_completed ? null : reply.next_step_id,
        nextStepTitle: reply.task_completed ? null : reply.next_step_title,
        taskCompleted: reply.task_completed,
        taskId: session.task_id ?? null,
      });
    } catch (error) {
      console.error("Failed to complete step:", error);
    } finally {
      setCompleting(false);
    }
  }, [active, completing, t]);

  const chooseStuck = useCallback(
    async (action: StuckAction) => {
      const session = active?.session;
      if (!session || stuckBusy) return;
      setStuckBusy(true);
      try {
        await focusApi.handleStuck(compactBody({ focus_session_id: session.id, action, task_id: session.task_id, step_id: session.step_id }));
        setStuckOpen(false);
        if (action === "pause_reschedule") goToday();
        else if (action === "custom_timer") setTimerOpen(true);
        else if (action === "break_down") {
          if (session.task_id) router.push(`/task/${encodeURIComponent(session.task_id)}`);
        } else await refresh();
      } catch (error) {
        console.error("Failed to handle stuck:", error);
      } finally {
        setStuckBusy(false);
      }
    },
    [active, goToday, refresh, router, stuckBusy],
  );

  const leave = () => {
    if (active?.session.status === "active") setExitOpen(true);
    else goToday();
  };

  const confirmExit = async () => {
    if (!active || active.session.status !== "active") {
      setExitOpen(false);
      goToday();
      return;
    }
    setExiting(true);
    try {
      await focusApi.pauseSession(active.session.id);
      setExitOpen(false);
      goToday();
    } catch (error) {
      console.error("Failed to pause session while exiting focus:", error);
    } finally {
      setExiting(false);
    }
  };

  // A capture whose save fails keeps its text in a notice that offers to send it again.
  const saveDistraction = useCallback(
    (text: string, sessionId: string | null) => {
      const attempt = async (): Promise<void> => {
        try {
          await focusApi.createDistraction(compactBody({ content: text, focus_session_id: sessionId }));
        } catch (error) {
          console.error("Failed to save distraction:", error);
          const notice = toast({
            title: t("distractionFailed.title"),
            description: text,
            duration: Number.POSITIVE_INFINITY,
            variant: "destructive",
            action: (
              <ToastAction
                altText={t("distractionFailed.retry")}
                onClick={() => {
                  notice.dismiss();
                  void attempt();
                }}
              >
                {t("distractionFailed.retry")}
              </ToastAction>
            ),
          });
        }
      };
      return attempt();
    },
    [t],
  );

  const needsNew = needsNewSession(active, target);
  const failed = startFailedFor !== null && startFailedFor === targetKey(target) && needsNew;
  let view: "loading" | "failed" | "start" | "empty" | "session";
  if (!queryKnown || loading) view = "loading";
  else if (failed) view = "failed";
  else if (hasTarget(target) && !autoStart && needsNew) view = "start";
  else if (!active) view = "empty";
  else view = "session";

  const extras = (
    <>
      <DistractionPad open={padOpen} onClose={() => setPadOpen(false)} onSave={(text) => void saveDistraction(text, active?.session.id ?? null)} />
      <JourneyResponsiveModal open={timerOpen} onClose={() => setTimerOpen(false)} dialogLabel={t("topBar.quickTimer")} closeAriaLabel={t("stuckMenu.close")}>
        <QuickTimerPanel onCancel={() => setTimerOpen(false)} onStarted={() => setTimerOpen(false)} />
      </JourneyResponsiveModal>
      <QuickTimerToast />
      {exitOpen ? (
        <FocusSheet label={t("exitConfirm.title")} onClose={exiting ? undefined : () => setExitOpen(false)}>
          <h2 className="text-lg font-semibold">{t("exitConfirm.title")}</h2>
          <p className="text-sm text-muted">{t("exitConfirm.description")}</p>
          <div className="grid gap-2 sm:grid-cols-2">
            <SecondaryButton disabled={exiting} onClick={() => setExitOpen(false)}>
              {t("exitConfirm.cancel")}
            </SecondaryButton>
            <PrimaryButton disabled={exiting} onClick={() => void confirmExit()}>
              {exiting ? t("exitConfirm.pending") : t("exitConfirm.confirm")}
            </PrimaryButton>
          </div>
        </FocusSheet>
      ) : null}
    </>
  );

  const topBar = (
    <header className="flex items-center justify-between gap-2 px-4 pt-4 sm:px-8 sm:pt-6">
      <button
        type="button"
        onClick={leave}
        aria-label={t("topBar.exit")}
        title={t("topBar.exit")}
        className="inline-flex h-10 items-center gap-2 rounded-full border border-line bg-surface-strong px-3 text-sm font-medium text-ink hover:border-brand/60"
      >
        <ArrowLeft aria-hidden className="h-4 w-4" />
        <span className="hidden sm:inline">{t("topBar.exit")}</span>
      </button>
      <div className="flex items-center gap-2">
        <TopBarButton
          label={t("topBar.quickTimer")}
          short={t("topBar.quickTimerShort")}
          onClick={() => setTimerOpen(true)}
          icon={<Timer aria-hidden className="h-4 w-4" />}
        />
        <TopBarButton
          label={t("topBar.distraction")}
          short={t("topBar.distractionShort")}
          onClick={() => setPadOpen(true)}
          icon={<Lightbulb aria-hidden className="h-4 w-4" />}
        />
      </div>
    </header>
  );

  if (view === "loading") {
    return (
      <main className="flex min-h-screen flex-col items-center justify-center gap-4 text-muted">
        {queryProbe}
        <Spinner className="h-8 w-8 border-4 border-brand/25 border-t-brand text-brand" />
        <p>{t("loading")}</p>
      </main>
    );
  }

  if (view === "failed") {
    return (
      <main className="flex min-h-screen flex-col items-center justify-center gap-4 px-6 text-center">
        {queryProbe}
        <h1 className="text-xl font-semibold text-ink">{t("startError.title")}</h1>
        <p className="max-w-sm text-muted">{t("startError.description")}</p>
        <div className="flex w-full max-w-xs flex-col gap-2">
          <PrimaryButton onClick={() => void start(target)}>{t("startError.retry")}</PrimaryButton>
          <SecondaryButton onClick={goToday}>{t("completion.backToToday")}</SecondaryButton>
        </div>
      </main>
    );
  }

  if (view === "empty") {
    return (
      <main className="flex min-h-screen flex-col items-center justify-center gap-4 px-6 text-center">
        {queryProbe}
        <h1 className="text-2xl font-semibold text-ink">{t("empty.title")}</h1>
        <p className="max-w-sm text-muted">{t("empty.description")}</p>
        <div className="w-full max-w-xs">
          <PrimaryButton onClick={goToday}>{t("completion.backToToday")}</PrimaryButton>
        </div>
      </main>
    );
  }

  if (view === "start") {
    const minutes = preview.estimatedMinutes ?? defaultMinutes;
    return (
      <main className="flex min-h-screen flex-col">
        {queryProbe}
        {topBar}
        <section className="mx-auto flex w-full max-w-xl flex-1 flex-col items-center justify-center gap-6 px-6 pb-10 text-center">
          <FocusTimerRing
            totalSeconds={minutes * 60}
            elapsedSeconds={0}
            running={false}
            onPause={() => undefined}
            onPlay={() => void start(target)}
            playLabel={t("controls.startFocus")}
          />
          <div>
            <h1 className="text-2xl font-semibold text-ink sm:text-3xl">{preview.stepTitle ?? preview.taskTitle ?? t("hero.focusingFallback")}</h1>
            <p className="mt-2 text-muted">{t("hero.estimatedMinutes", { minutes })}</p>
          </div>
          <div className="w-full max-w-sm">
            <PrimaryButton onClick={() => void start(target)}>{t("controls.startFocus")}</PrimaryButton>
          </div>
        </section>
        {extras}
      </main>
    );
  }

  const session = active!;
  const running = session.session.status === "active";
  const estimate = session.current_step_estimated_minutes;
  const nextEstimate = session.next_step_estimated_minutes;
  return (
    <main className="flex min-h-screen flex-col">
      {queryProbe}
      {topBar}
      <section className="mx-auto flex w-full max-w-xl flex-1 flex-col items-center justify-center gap-6 px-6 pb-10 text-center">
        <FocusTimerRing
          totalSeconds={session.session.planned_duration_minutes * 60}
          elapsedSeconds={elapsed}
          running={running}
          onPause={() => void pause(session.session.id)}
          onPlay={() => void resume(session.session.id)}
        />
        <div className="flex flex-col items-center gap-2">
          <h1 className="text-2xl font-semibold text-ink sm:text-3xl">{session.current_step_title ?? session.task_title ?? t("hero.focusingFallback")}</h1>
          {estimate ? <p className="text-muted">{t("hero.estimatedMinutes", { minutes: estimate })}</p> : null}
          {session.next_step_title ? (
            <p className="rounded-full bg-surface px-3 py-1 text-sm text-muted">
              {nextEstimate
                ? t("hero.nextStepWithEstimate", { title: session.next_step_title, minutes: nextEstimate })
                : t("hero.nextStep", { title: session.next_step_title })}
            </p>
          ) : null}
        </div>
        <div className="grid w-full max-w-sm gap-3">
          <PrimaryButton onClick={() => void completeStep()} disabled={completing} className="h-14 text-base">
            {completing ? <Spinner /> : <CheckCircle2 aria-hidden className="h-5 w-5" />}
            {completing ? t("controls.completing") : t("controls.completeStep")}
          </PrimaryButton>
          <SecondaryButton onClick={() => setStuckOpen(true)}>{t("controls.stuck")}</SecondaryButton>
        </div>
      </section>
      {stuckOpen ? <FocusStuckMenu busy={stuckBusy} onChoose={(action) => void chooseStuck(action)} onClose={() => setStuckOpen(false)} /> : null}
      {completion ? (
        <FocusSheet
          label={completion.taskCompleted ? t("completion.taskCompletedTitle") : t("completion.stepCompletedTitle")}
          className="items-center text-center"
        >
          <CheckCircle2 aria-hidden className="h-12 w-12 text-brand" />
          <h2 className="text-xl font-semibold">{completion.taskCompleted ? t("completion.taskCompletedTitle") : t("completion.stepCompletedTitle")}</h2>
          <p className="text-muted">{completion.message}</p>
          {!completion.taskCompleted && completion.nextStepTitle ? (
            <div className="w-full rounded-2xl border border-line bg-surface p-4 text-left">
              <p className="text-xs font-medium tracking-wide text-muted uppercase">{t("completion.nextStepLabel")}</p>
              <p className="mt-1 font-medium">{completion.nextStepTitle}</p>
            </div>
          ) : null}
          <div className="grid w-full gap-2">
            {!completion.taskCompleted && completion.nextStepId ? (
              <PrimaryButton disabled={startingNext} onClick={() => void continueNext(completion.taskId, completion.nextStepId)}>
                {startingNext ? <Spinner /> : null}
                {t("completion.continueNextStep")}
              </PrimaryButton>
            ) : null}
            <SecondaryButton onClick={goToday}>{t("completion.backToToday")}</SecondaryButton>
          </div>
        </FocusSheet>
      ) : null}
      {extras}
    </main>
  );
}

function TopBarButton({ label, short, onClick, icon }: { label: string; short: string; onClick: () => void; icon: React.ReactNode }) {
  return (
    <button
      type="button"
      onClick={onClick}
      title={label}
      className="inline-flex h-10 items-center gap-2 rounded-full border border-line bg-surface-strong px-3 text-sm font-medium text-ink hover:border-brand/60"
    >
      {icon}
      <span className="sm:hidden">{short}</span>
      <span className="hidden sm:inline">{label}</span>
    </button>
  );
}

// "/focus": a full-screen round of work on one step, with its own quick timer.
export function FocusView() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <FocusContent />
      </QuickTimerProvider>
    </AuthGuard>
  );
}
