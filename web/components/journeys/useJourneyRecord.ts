// The journey as the service has it: the load at mount and the changes the page asks for, each
// followed by a reload. Loads and changes are ordered by one helper: only the newest load is shown, and
// a load asked before a change that has answered since is asked again instead of shown, so a late reply
// never takes back a change the page has just made.
import { type Dispatch, useCallback, useState } from "react";
import type { JourneyDetailAction } from "@/components/journeys/journey-detail-state";
import { ApiError } from "@/lib/api/client";
import { journeysApi } from "@/lib/api/endpoints";
import type { Journey } from "@/lib/journeys/records";
import { orderedLoad, useLoadAtMount } from "@/lib/requests/ordered-load";
import { ReplyOrder } from "@/lib/requests/reply-order";

export function useJourneyRecord(journeyId: string, dispatch: Dispatch<JourneyDetailAction>, loadError: string) {
  const [order] = useState(() => new ReplyOrder());

  const load = useCallback(async () => {
    const outcome = await orderedLoad(order, () => journeysApi.get(journeyId) as unknown as Promise<Journey>);
    if (!outcome) return;
    if (outcome.ok) dispatch({ type: "loaded", journey: outcome.value });
    else {
      console.error("Failed to load journey detail:", outcome.error);
      dispatch({ type: "loadFailed", message: loadError });
    }
  }, [journeyId, dispatch, order, loadError]);
  useLoadAtMount(load, order);

  // One change, then the journey as it now is. A failure shows `fallback` (or the service's own words
  // when `useApiMessage`); true when the change was made.
  const change = useCallback(
    async (run: () => Promise<unknown>, log: string, fallback: string, useApiMessage = false): Promise<boolean> => {
      dispatch({ type: "changeStarted" });
      try {
        order.startWrite();
        await run();
        order.writeLanded();
        await load();
        return true;
      } catch (failure) {
        console.error(log, failure);
        dispatch({ type: "changeFailed", message: useApiMessage && failure instanceof ApiError ? failure.message : fallback });
        return false;
      } finally {
        dispatch({ type: "changeSettled" });
      }
    },
    [dispatch, load, order],
  );

  return { change };
}
