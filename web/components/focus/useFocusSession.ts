// The round the service has open: its loads and the changes the page asks for, through the request
// module under one key, so the changes go one at a time in order and a load never shows a round older
// than a change the user made. A finished step keeps its round on screen (see focus-state): a load that
// lands after it finds no round and changes nothing.
import { type Dispatch, useCallback, useRef } from "react";
import { type CompletionState, type FocusAction, targetKey } from "@/components/focus/focus-state";
import { focusApi } from "@/lib/api/endpoints";
import {
  type ActiveFocusSession,
  compactBody,
  type FocusStepCompletion,
  type FocusTarget,
  readActiveSession,
  readStepCompletion,
  sessionMatchesTarget,
} from "@/lib/focus/rules";
import { useLoadAfterMount, useRequests } from "@/lib/requests/hooks";
import type { Send } from "@/lib/requests/requests";

const SESSION_KEY = "focus:active";

export function useFocusSession(dispatch: Dispatch<FocusAction>) {
  const requests = useRequests();
  // One start at a time, whether automatic, asked for or the next step's.
  const startInFlight = useRef(false);

  const refresh = useCallback(async () => {
    const outcome = await requests.load(SESSION_KEY, async () => readActiveSession(await focusApi.getActiveSession()));
    if (outcome.status === "ok") dispatch({ type: "sessionLoaded", active: outcome.value });
    else if (outcome.status === "error") {
      console.error("Failed to fetch active session:", outcome.error);
      dispatch({ type: "loadFailed" });
    }
    return outcome;
  }, [dispatch, requests]);

  useLoadAfterMount(requests, SESSION_KEY, refresh);

  // A change of the round, in order with the others; a refused one throws.
  const write = useCallback(
    async <T>(send: Send<T>): Promise<T> => {
      const outcome = await requests.write(SESSION_KEY, send);
      if (outcome.status === "ok") return outcome.value;
      throw outcome.status === "error" ? outcome.error : new DOMException("The request was cancelled.", "AbortError");
    },
    [requests],
  );

  // A start whose round does not come (the service answered with none, or with another step's) failed.
  const start = useCallback(
    async (goal: FocusTarget) => {
      if (startInFlight.current) return;
      startInFlight.current = true;
      dispatch({ type: "startRequested" });
      try {
        await write((signal) => focusApi.startSession(compactBody({ task_id: goal.taskId, step_id: goal.stepId }), { signal }));
        const loaded = await refresh();
        if (loaded.status === "ok" && !sessionMatchesTarget(loaded.value, goal)) dispatch({ type: "startFailed", key: targetKey(goal) });
      } catch (error) {
        console.error("Failed to start session:", error);
        dispatch({ type: "startFailed", key: targetKey(goal) });
      } finally {
        startInFlight.current = false;
      }
    },
    [dispatch, refresh, write],
  );

  // A change of the round's state, then the round as the service now has it; a failure leaves the view.
  const changeSession = useCallback(
    async (change: Send<unknown>, failure: string) => {
      try {
        await write(change);
        await refresh();
      } catch (error) {
        console.error(failure, error);
      }
    },
    [refresh, write],
  );
  const pause = useCallback((id: string) => changeSession((signal) => focusApi.pauseSession(id, { signal }), "Failed to pause session:"), [changeSession]);
  const resume = useCallback((id: string) => changeSession((signal) => focusApi.resumeSession(id, { signal }), "Failed to resume session:"), [changeSession]);

  // The step is done: the page shows the round finished with the message `describe` makes of the reply.
  const completeStep = useCallback(
    async (session: ActiveFocusSession["session"], describe: (reply: FocusStepCompletion) => string) => {
      const stepId = session.step_id;
      if (!stepId) return;
      dispatch({ type: "completing", on: true });
      try {
        const reply = readStepCompletion(await write((signal) => focusApi.completeStep({ focus_session_id: session.id, step_id: stepId }, { signal })));
        const completion: CompletionState = {
          message: describe(reply),
          nextStepId: reply.task_completed ? null : reply.next_step_id,
          nextStepTitle: reply.task_completed ? null : reply.next_step_title,
          taskCompleted: reply.task_completed,
          taskId: session.task_id ?? null,
        };
        dispatch({ type: "stepCompleted", completion });
      } catch (error) {
        console.error("Failed to complete step:", error);
        dispatch({ type: "completing", on: false });
      }
    },
    [dispatch, write],
  );

  // A round for the next step; `before` runs once the start is certain to be sent.
  const startNext = useCallback(
    async (goal: FocusTarget, before: () => void) => {
      if (!goal.stepId || startInFlight.current) return;
      startInFlight.current = true;
      before();
      dispatch({ type: "nextRequested" });
      try {
        await write((signal) => focusApi.startSession(compactBody({ task_id: goal.taskId, step_id: goal.stepId }), { signal }));
        dispatch({ type: "nextStarted" });
        await refresh();
      } catch (error) {
        console.error("Failed to start next step session:", error);
      } finally {
        startInFlight.current = false;
        dispatch({ type: "nextSettled" });
      }
    },
    [dispatch, refresh, write],
  );

  const starting = useCallback(() => startInFlight.current, []);

  return { refresh, write, start, pause, resume, completeStep, startNext, starting };
}
