"use client";

// "/focus": a full-screen round of work on one step, with its own quick timer. One state
// (focus-state.ts) kept by the target the address names (useFocusTarget), the round the service has
// open (useFocusSession), the automatic start (useAutoStart) and the distraction pad's saves
// (useDistractionSave).
import { useRouter } from "next/navigation";
import { useTranslations } from "next-intl";
import { type Dispatch, useCallback, useEffect, useReducer } from "react";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { DistractionPad } from "@/components/focus/DistractionPad";
import { CompletionSheet, EmptyScreen, ExitSheet, LoadingScreen, SessionScreen, StartFailedScreen, StartScreen, TopBar } from "@/components/focus/FocusScreens";
import { FocusStuckMenu, type StuckAction } from "@/components/focus/FocusStuckMenu";
import { type FocusAction, type FocusDialog, focusReducer, initialFocus, targetKey } from "@/components/focus/focus-state";
import { useAutoStart } from "@/components/focus/useAutoStart";
import { useDistractionSave } from "@/components/focus/useDistractionSave";
import { useFocusSession } from "@/components/focus/useFocusSession";
import { useFocusTarget } from "@/components/focus/useFocusTarget";
import { QuickTimerPanel, QuickTimerProvider, QuickTimerToast } from "@/components/quick-timer";
import { useRetryFocus } from "@/components/ui/focus-handoff";
import { JourneyResponsiveModal } from "@/components/ui/JourneyResponsiveModal";
import { focusApi, settingsApi } from "@/lib/api/endpoints";
import { usePress } from "@/lib/requests/press";
import { type ActiveFocusSession, compactBody, hasTarget, needsNewSession, nextStepAddress, shouldAutoStartFocusEntry } from "@/lib/focus/rules";

// The length of a new round when the address gives no estimate: the user's preference.
function useFocusLength(dispatch: Dispatch<FocusAction>) {
  useEffect(() => {
    let mounted = true;
    settingsApi
      .getPreferences()
      .then((prefs) => {
        const minutes = (prefs as Record<string, unknown> | null)?.focus_duration_minutes;
        if (mounted && typeof minutes === "number") dispatch({ type: "defaultMinutes", minutes });
      })
      .catch((error) => console.error("Failed to fetch focus duration preferences:", error));
    return () => {
      mounted = false;
    };
  }, [dispatch]);
}

// The round's clock counts while it runs.
function useSessionClock(status: string | null, dispatch: Dispatch<FocusAction>) {
  useEffect(() => {
    if (status !== "active") return;
    const timer = setInterval(() => dispatch({ type: "tick" }), 1000);
    return () => clearInterval(timer);
  }, [status, dispatch]);
}

function FocusContent() {
  const t = useTranslations("FocusPage");
  const router = useRouter();
  const [state, dispatch] = useReducer(focusReducer, initialFocus);
  const { active, loading, elapsed, completing, stuckBusy, exiting, open, completion } = state;
  const { target, preview, queryKnown, queryProbe, pin } = useFocusTarget();
  const session = useFocusSession(dispatch);
  // After a Retry: the heading of the screen that follows once the start has answered.
  const { onRetry: retryStart } = useRetryFocus(() => document.querySelector<HTMLElement>("main h1"));
  const autoStart = shouldAutoStartFocusEntry(preview.entry);
  const auto = useAutoStart({
    enabled: queryKnown && !loading && autoStart,
    active,
    target,
    autoSpent: state.autoSpent,
    starting: session.starting,
    start: session.start,
    resume: session.resume,
    dispatch,
  });
  const saveDistraction = useDistractionSave();
  useFocusLength(dispatch);
  useSessionClock(active?.session.status ?? null, dispatch);

  const show = (dialog: FocusDialog, on: boolean) => dispatch({ type: "dialog", dialog, open: on });
  const goToday = useCallback(() => router.push("/today"), [router]);

  // Busy from the press to the round as the service then has it: a second press is not a second change.
  // The round pressed on is handed over with the press, so a press right after a render acts on what
  // that render showed.
  // Pause and play are one control (the button turns into the other), so one press: a double-click's
  // second click on the button it turned into is no second change.
  const toggling = usePress((id: string, running: boolean) => (running ? session.pause(id) : session.resume(id)));
  const starting = usePress(async () => {
    await session.start(target);
  });
  const finishing = usePress(async (round: ActiveFocusSession["session"]) => {
    await session.completeStep(
      round,
      (reply) => reply.celebration_message || t(reply.task_completed ? "completion.defaultTaskMessage" : "completion.defaultStepMessage"),
    );
  });

  // The next step's round, once per press.
  const continuing = usePress(async (taskId: string | null, stepId: string | null) => {
    const goal = { taskId, stepId };
    await session.startNext(goal, () => {
      auto.spend(goal);
      pin(goal);
      router.replace(nextStepAddress(taskId, stepId ?? ""));
    });
  });

  const stuck = usePress(async (current: ActiveFocusSession["session"], action: StuckAction) => {
    dispatch({ type: "stuckBusy", on: true });
    try {
      await session.write((signal) =>
        focusApi.handleStuck(compactBody({ focus_session_id: current.id, action, task_id: current.task_id, step_id: current.step_id }), { signal }),
      );
      show("stuck", false);
      if (action === "pause_reschedule") goToday();
      else if (action === "custom_timer") show("timer", true);
      else if (action === "break_down") {
        if (current.task_id) router.push(`/task/${encodeURIComponent(current.task_id)}`);
      } else await session.refresh();
    } catch (error) {
      console.error("Failed to handle stuck:", error);
    } finally {
      dispatch({ type: "stuckBusy", on: false });
    }
  });

  const leave = () => {
    if (active?.session.status === "active") show("exit", true);
    else goToday();
  };

  const exit = usePress(async (round: ActiveFocusSession["session"] | null) => {
    if (!round || round.status !== "active") {
      show("exit", false);
      goToday();
      return;
    }
    dispatch({ type: "exiting", on: true });
    try {
      const id = round.id;
      await session.write((signal) => focusApi.pauseSession(id, { signal }));
      show("exit", false);
      goToday();
    } catch (error) {
      console.error("Failed to pause session while exiting focus:", error);
    } finally {
      dispatch({ type: "exiting", on: false });
    }
  });

  const needsNew = needsNewSession(active, target);
  const failed = state.startFailedFor !== null && state.startFailedFor === targetKey(target) && needsNew;
  const topBar = <TopBar onLeave={leave} onTimer={() => show("timer", true)} onPad={() => show("pad", true)} />;

  let screen;
  if (!queryKnown || loading) screen = <LoadingScreen probe={queryProbe} />;
  else if (failed) screen = <StartFailedScreen probe={queryProbe} onRetry={(event) => retryStart(event, () => session.start(target))} onToday={goToday} />;
  else if (hasTarget(target) && !autoStart && needsNew)
    screen = (
      <StartScreen
        probe={queryProbe}
        topBar={topBar}
        minutes={preview.estimatedMinutes ?? state.defaultMinutes}
        title={preview.stepTitle ?? preview.taskTitle}
        start={starting.press()}
      />
    );
  else if (!active) screen = <EmptyScreen probe={queryProbe} onToday={goToday} />;
  else {
    const id = active.session.id;
    screen = (
      <SessionScreen
        probe={queryProbe}
        topBar={topBar}
        session={active}
        elapsed={elapsed}
        completing={completing || finishing.pending}
        toggle={toggling.press(id, active.session.status === "active")}
        complete={finishing.press(active.session)}
        onStuck={() => show("stuck", true)}
      >
        {open.stuck ? <FocusStuckMenu busy={stuckBusy} choose={(action) => stuck.press(active.session, action)} onClose={() => show("stuck", false)} /> : null}
        {completion ? (
          <CompletionSheet
            completion={completion}
            startingNext={state.startingNext}
            next={continuing.press(completion.taskId, completion.nextStepId)}
            onToday={goToday}
          />
        ) : null}
      </SessionScreen>
    );
  }

  // The pad, the timer and the exit question stay mounted whichever screen a load brings, so a thought
  // being written down is not lost to it.
  return (
    <>
      {screen}
      <DistractionPad open={open.pad} onClose={() => show("pad", false)} onSave={(text) => void saveDistraction(text, active?.session.id ?? null)} />
      <JourneyResponsiveModal open={open.timer} onClose={() => show("timer", false)} dialogLabel={t("topBar.quickTimer")} closeAriaLabel={t("stuckMenu.close")}>
        <QuickTimerPanel onCancel={() => show("timer", false)} onStarted={() => show("timer", false)} />
      </JourneyResponsiveModal>
      <QuickTimerToast />
      {open.exit ? <ExitSheet exiting={exiting || exit.pending} onCancel={() => show("exit", false)} confirm={exit.press(active?.session ?? null)} /> : null}
    </>
  );
}

export function FocusView() {
  return (
    <AuthGuard>
      <QuickTimerProvider>
        <FocusContent />
      </QuickTimerProvider>
    </AuthGuard>
  );
}
