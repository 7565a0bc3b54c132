// The round the service has open: its loads and the changes the page asks for. Loads and changes are
// ordered by one helper: only the newest load is shown, and a load asked before a change that has
// answered since is asked again instead of shown (it would set the round back to before the change). A
// finished step ends the round: the loads asked before it are dropped, not asked again, since the
// service has no round open any more and the page keeps showing the one just finished.
import { type Dispatch, useCallback, useRef, useState } from "react";
import { type CompletionState, type FocusAction, targetKey } from "@/components/focus/focus-state";
import { focusApi } from "@/lib/api/endpoints";
import { type ActiveFocusSession, compactBody, type FocusStepCompletion, type FocusTarget, readActiveSession, readStepCompletion } from "@/lib/focus/rules";
import { orderedLoad, useLoadAtMount } from "@/lib/requests/ordered-load";
import { ReplyOrder } from "@/lib/requests/reply-order";

export function useFocusSession(dispatch: Dispatch<FocusAction>) {
  const [order] = useState(() => new ReplyOrder());
  // One start at a time, whether automatic, asked for or the next step's.
  const startInFlight = useRef(false);

  const refresh = useCallback(async () => {
    const outcome = await orderedLoad(order, async () => readActiveSession(await focusApi.getActiveSession()));
    if (!outcome) return;
    if (outcome.ok) dispatch({ type: "sessionLoaded", active: outcome.value });
    else {
      console.error("Failed to fetch active session:", outcome.error);
      dispatch({ type: "loadFailed" });
    }
  }, [dispatch, order]);
  useLoadAtMount(refresh, order);

  // A change of the round: once it has answered, no load asked before it is shown. A change that ends
  // the round drops those loads in the same step, before any of them can be asked again.
  const write = useCallback(
    async <T>(send: () => Promise<T>, endsRound = false): Promise<T> => {
      order.startWrite();
      const reply = await send();
      order.writeLanded();
      if (endsRound) order.dropLoads();
      return reply;
    },
    [order],
  );

  const start = useCallback(
    async (goal: FocusTarget) => {
      if (startInFlight.current) return;
      startInFlight.current = true;
      dispatch({ type: "startRequested" });
      try {
        await write(() => focusApi.startSession(compactBody({ task_id: goal.taskId, step_id: goal.stepId })));
        await refresh();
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
    async (change: () => Promise<unknown>, failure: string) => {
      try {
        await write(change);
        await refresh();
      } catch (error) {
        console.error(failure, error);
      }
    },
    [refresh, write],
  );
  const pause = useCallback((id: string) => changeSession(() => focusApi.pauseSession(id), "Failed to pause session:"), [changeSession]);
  const resume = useCallback((id: string) => changeSession(() => focusApi.resumeSession(id), "Failed to resume session:"), [changeSession]);

  // The step is done: the page shows the round finished with the message `describe` makes of the reply.
  const completeStep = useCallback(
    async (session: ActiveFocusSession["session"], describe: (reply: FocusStepCompletion) => string) => {
      const stepId = session.step_id;
      if (!stepId) return;
      dispatch({ type: "completing", on: true });
      try {
        const reply = readStepCompletion(await write(() => focusApi.completeStep({ focus_session_id: session.id, step_id: stepId }), true));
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
        await write(() => focusApi.startSession(compactBody({ task_id: goal.taskId, step_id: goal.stepId })));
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
