// The conversation's history: the first load when the panel mounts, later reloads, older pages and
// clearing, through the request module: a newer load calls off the older, leaving the panel calls off
// what is under way, and a clear outdates every load asked before it.
import { type Dispatch, useCallback, useEffect, useLayoutEffect, useRef } from "react";
import type { ConversationAction, HistoryPage } from "@/components/chat/chat-conversation";
import { type ActiveChatTurn, type ChatMessage, extractActiveTurn, readHistoryMessage, WELCOME_MESSAGE_ID } from "@/components/chat/chat-model";
import { chatApi } from "@/lib/api/endpoints";
import { useRequests } from "@/lib/requests/hooks";

const HISTORY_PAGE = 20;

function readHistoryPage(reply: unknown): HistoryPage {
  const page = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
  const list = Array.isArray(page.messages) ? page.messages : [];
  return { messages: list.map(readHistoryMessage).filter((m): m is ChatMessage => m !== null), hasMore: page.has_more === true };
}

export type HistoryEvents = {
  // the messages of a first load, to restore the composer's context from
  onFirstLoad: (messages: ChatMessage[]) => void;
  // an unfinished reply the first load found
  onActiveTurn: (turn: ActiveChatTurn) => void;
};

export type OlderPageOptions = {
  first: ChatMessage | undefined;
  hasMore: boolean;
  busy: boolean;
  // called before the page goes in; the returned function is told whether anything was put in front
  keepPlace: () => (prepended: boolean) => void;
};

// The conversation's history: a clear outdates every load of it, the newest page's and the older pages'.
const HISTORY_KEY = "chat-history";

export function useChatHistory(dispatch: Dispatch<ConversationAction>, events: HistoryEvents) {
  const latest = useRef(events);
  useLayoutEffect(() => {
    latest.current = events;
  });
  const requests = useRequests();
  // The older pages' loads, apart: a reload of the newest page does not call off an older page.
  const olderRequests = useRequests();
  // Settles once the newest first load has landed (or was called off); null when none runs.
  const ready = useRef<Promise<void> | null>(null);

  // Loads the newest page; an unfinished reply in it comes back as the turn to resume. Null also when
  // the load was called off (a newer load, the panel going away). A load waits for a clear under way.
  const load = useCallback(
    (first: boolean): Promise<{ active: ActiveChatTurn | null; messages: ChatMessage[] } | null> => {
      dispatch({ type: "historyRequested" });
      const done = (async () => {
        const outcome = await requests.load(HISTORY_KEY, () => chatApi.getHistory({ limit: HISTORY_PAGE }));
        if (outcome.status === "cancelled") return null;
        if (outcome.status === "error") {
          console.error("Failed to load chat history:", outcome.error);
          dispatch({ type: "historyLoaded", page: null, active: null });
          return null;
        }
        const page = readHistoryPage(outcome.value);
        const { messages, active } = extractActiveTurn(page.messages);
        dispatch({ type: "historyLoaded", page: { messages, hasMore: page.hasMore }, active });
        return { active, messages };
      })();
      if (first) {
        const settled = done.then(() => undefined);
        ready.current = settled;
        void settled.then(() => {
          if (ready.current === settled) ready.current = null;
        });
      }
      return done;
    },
    [dispatch, requests],
  );

  // A reload without the spinner; what it finds unfinished is followed only at the next load of the panel.
  const reload = useCallback(async () => {
    await load(false);
  }, [load]);

  // The first load belongs to this mount: leaving calls it off.
  useEffect(() => {
    let current = true;
    void load(true).then((result) => {
      if (!current || !result) return;
      latest.current.onFirstLoad(result.messages);
      if (result.active) latest.current.onActiveTurn(result.active);
    });
    return () => {
      current = false;
    };
  }, [load]);

  // Settles once no first load runs, however many strict mode starts; null when none runs now.
  const settled = useCallback((): Promise<void> | null => {
    if (!ready.current) return null;
    return (async () => {
      while (ready.current) await ready.current;
    })();
  }, []);

  const loadOlder = useCallback(
    async ({ first, hasMore, busy, keepPlace }: OlderPageOptions) => {
      if (!hasMore || busy || !first || first.id === WELCOME_MESSAGE_ID) return;
      dispatch({ type: "olderRequested" });
      const placed = keepPlace();
      // Asked after a clear under way (and again when one starts), so it never brings back what went.
      const outcome = await olderRequests.load(HISTORY_KEY, () => chatApi.getHistory({ limit: HISTORY_PAGE, beforeId: first.id }));
      if (outcome.status === "ok") {
        const page = readHistoryPage(outcome.value);
        dispatch({ type: "olderLoaded", page });
        placed(page.messages.length > 0);
        return;
      }
      placed(false);
      if (outcome.status === "error") console.error("Failed to load more history:", outcome.error);
      dispatch({ type: "olderEnded" });
    },
    [dispatch, olderRequests],
  );

  // True when the history was cleared. A load under way (the newest page or an older one) is asked again
  // after the clear.
  const clear = useCallback(async (): Promise<boolean> => {
    const outcome = await requests.write(HISTORY_KEY, (signal) => chatApi.clearHistory({ signal }));
    if (outcome.status !== "ok") {
      console.error("Failed to clear chat history:", outcome.status === "error" ? outcome.error : outcome.status);
      return false;
    }
    dispatch({ type: "cleared" });
    return true;
  }, [requests, dispatch]);

  return { reload, settled, loadOlder, clear };
}
