// The journey as the service has it: the load at mount and the changes the page asks for, each
// followed by a reload. A load waits for the changes under way, and one under way when a change starts
// is asked again after it, so a late reply never takes back a change the page has just made.
import { type Dispatch, useCallback } from "react";
import type { JourneyDetailAction } from "@/components/journeys/journey-detail-state";
import { ApiError } from "@/lib/api/client";
import { errorText } from "@/lib/errors/error-text";
import { journeysApi } from "@/lib/api/endpoints";
import type { Journey } from "@/lib/journeys/records";
import { useLoadAfterMount, useRequests } from "@/lib/requests/hooks";
import { usePress } from "@/lib/requests/press";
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

  // A change; a failure shows `fallback` (or the service's own words when `useApiMessage`).
  const write = useCallback(
    async (run: Send<unknown>, log: string, fallback: string, useApiMessage = false): Promise<boolean> => {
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
    },
    [requests, key, dispatch],
  );

  // The change, then a reload of the journey as it now is (not waited for: the change's press ends with
  // the change's reply); true when the change was made.
  const change = useCallback(
    async (...args: Parameters<typeof write>): Promise<boolean> => {
      const done = await write(...args);
      if (done) void load();
      return done;
    },
    [write, load],
  );

  // One change at a time from the page's controls, from the press to the render after the change's
  // reply: a press meanwhile (a double-click, two Enters) is ignored and makes no change.
  const act = usePress((job: () => Promise<unknown>) => job());

  return { change, act };
}
