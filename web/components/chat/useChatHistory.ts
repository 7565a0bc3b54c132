// The conversation's history: the first load when the panel mounts, later reloads, older pages and
// clearing. Every load carries the generation it was asked in and its own number, and lands only while
// both are the newest: a clear, a newer load or the panel going away drops it.
import { type Dispatch, useCallback, useEffect, useLayoutEffect, useRef } from "react";
import type { ConversationAction, HistoryPage } from "@/components/chat/chat-conversation";
import { type ActiveChatTurn, type ChatMessage, extractActiveTurn, readHistoryMessage, WELCOME_MESSAGE_ID } from "@/components/chat/chat-model";
import { chatApi } from "@/lib/api/endpoints";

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

export function useChatHistory(dispatch: Dispatch<ConversationAction>, events: HistoryEvents) {
  const latest = useRef(events);
  useLayoutEffect(() => {
    latest.current = events;
  });
  // Bumped by a clear: every load asked before it is dropped.
  const generation = useRef(0);
  const fullSeq = useRef(0);
  const olderSeq = useRef(0);
  // Settles once the newest first load has landed (or was dropped); null when none runs.
  const ready = useRef<Promise<void> | null>(null);

  // Loads the newest page; an unfinished reply in it comes back as the turn to resume. Null also when
  // the answer was dropped.
  const load = useCallback(
    (first: boolean): Promise<{ active: ActiveChatTurn | null; messages: ChatMessage[] } | null> => {
      const mine = ++fullSeq.current;
      const gen = generation.current;
      const newest = () => mine === fullSeq.current && gen === generation.current;
      dispatch({ type: "historyRequested" });
      const done = (async () => {
        try {
          const page = readHistoryPage(await chatApi.getHistory({ limit: HISTORY_PAGE }));
          if (!newest()) return null;
          const { messages, active } = extractActiveTurn(page.messages);
          dispatch({ type: "historyLoaded", page: { messages, hasMore: page.hasMore }, active });
          return { active, messages };
        } catch (error) {
          if (!newest()) return null;
          console.error("Failed to load chat history:", error);
          dispatch({ type: "historyLoaded", page: null, active: null });
          return null;
        }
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
    [dispatch],
  );

  // A reload without the spinner; what it finds unfinished is followed only at the next load of the panel.
  const reload = useCallback(async () => {
    await load(false);
  }, [load]);

  // The first load belongs to this mount: its clean-up drops its answer.
  useEffect(() => {
    let current = true;
    void load(true).then((result) => {
      if (!current || !result) return;
      latest.current.onFirstLoad(result.messages);
      if (result.active) latest.current.onActiveTurn(result.active);
    });
    return () => {
      current = false;
      fullSeq.current += 1;
      olderSeq.current += 1;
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
      const mine = ++olderSeq.current;
      const gen = generation.current;
      const newest = () => mine === olderSeq.current && gen === generation.current;
      dispatch({ type: "olderRequested" });
      const placed = keepPlace();
      try {
        const page = readHistoryPage(await chatApi.getHistory({ limit: HISTORY_PAGE, beforeId: first.id }));
        if (!newest()) return placed(false);
        dispatch({ type: "olderLoaded", page });
        placed(page.messages.length > 0);
      } catch (error) {
        placed(false);
        if (!newest()) return;
        console.error("Failed to load more history:", error);
        dispatch({ type: "olderEnded" });
      }
    },
    [dispatch],
  );

  // True when the history was cleared.
  const clear = useCallback(async (): Promise<boolean> => {
    try {
      await chatApi.clearHistory();
    } catch (error) {
      console.error("Failed to clear chat history:", error);
      return false;
    }
    generation.current += 1;
    dispatch({ type: "cleared" });
    return true;
  }, [dispatch]);

  return { reload, settled, loadOlder, clear };
}
