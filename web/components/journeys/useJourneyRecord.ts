// The journey as the service has it: the load at mount and the changes the page asks for, each
// followed by a reload. A load waits for the changes under way, and one under way when a change starts
// is asked again after it, so a late reply never takes back a change the page has just made.
import { type Dispatch, useCallback } from "react";
import type { JourneyDetailAction } from "@/components/journeys/journey-detail-state";
import { ApiError } from "@/lib/api/client";
import { errorText } from "@/lib/errors/error-text";
import { journeysApi } from "@/lib/api/endpoints";
import type { Journey } from "@/lib/journeys/records";
import { useAction, useLoadAfterMount, useRequests } from "@/lib/requests/hooks";
import type { Send } from "@/lib/requests/requests";

export function useJourneyRecord(journeyId: string, dispatch: Dispatch<JourneyDetailAction>, loadError: string) {
  const requests = useRequests();
  const key = `journey:${journeyId}`;

  const load = useCallback(async () => {
    const outcome = await requests.load(key, () => journeysApi.get(journeyId) as unknown as Promise<Journey>);
    if (outcome.status === "cancelled") return;
    if (outcome.status === "ok") dispatch({ type: "loaded", journey: outcome.value });
    else {
      console.error("Failed to load journey detail:", outcome.error);
      dispatch({ type: "loadFailed", message: loadError });
    }
  }, [requests, key, journeyId, dispatch, loadError]);

  useLoadAfterMount(requests, key, load);

  // One change at a time from the page's controls, busy from the press to the change's reply: a press
  // meanwhile (a double-click, two Enters) is ignored and makes no change. A failure shows `fallback` (or
  // the service's own words when `useApiMessage`).
  const write = useAction(async (run: Send<unknown>, log: string, fallback: string, useApiMessage = false): Promise<boolean> => {
    dispatch({ type: "changeStarted" });
    try {
      const outcome = await requests.write(key, run);
      if (outcome.status === "ok") return true;
      const failure = outcome.status === "error" ? outcome.error : undefined;
      console.error(log, failure);
      dispatch({ type: "changeFailed", message: useApiMessage && failure instanceof ApiError ? errorText(failure, fallback) : fallback });
      return false;
    } finally {
      dispatch({ type: "changeSettled" });
    }
  });

  // The change, then the journey as it now is; true when the change was made.
  const run = write.run;
  const change = useCallback(
    async (...args: Parameters<typeof run>): Promise<boolean> => {
      const done = (await run(...args)) ?? false;
      if (done) await load();
      return done;
    },
    [run, load],
  );

  return { change, pending: write.pending };
}
