"use client";

// The session's live channel: one socket per session, opened once the session is known and closed when
// the page goes (or the session changes), and what the service's messages do to the page. Key moments
// the service derives are stored as session events once each.
import { useCallback, useEffect, useRef } from "react";
import type { Replies } from "@/components/companion/useCompanionVoice";
import type { SessionKit } from "@/components/companion/useSessionKit";
import { companionApi } from "@/lib/api/endpoints";
import { type CompanionRecord, isObject, makeRecord, recordKey } from "@/lib/companion/records";
import { SESSION_TEXTS } from "@/lib/companion/texts";
import { errorText } from "@/lib/errors/error-text";

// Live messages larger than this are dropped unread.
const MAX_LIVE_MESSAGE_CHARS = 256 * 1024;

const str = (v: unknown) => (typeof v === "string" ? v : "");

// Stores a key moment as a "note" event unless it was stored before; a failed store lets the next
// arrival of the same moment try again.
function useStoreRecord(kit: SessionKit) {
  return useCallback(
    (record: CompanionRecord) => {
      const { store } = kit;
      const key = recordKey(record);
      const { sessionId, persisted } = store.getState();
      if (!sessionId || persisted.has(key)) return;
      store.dispatch({ type: "recordPersisted", key, persisted: true });
      companionApi
        .appendEvent(sessionId, {
          event_type: "note",
          source: "system",
          content: record.content,
          payload_json: { category: "live_note_delta", record_type: record.recordType, title: record.title, meta: record.meta },
        })
        .catch((error: unknown) => {
          store.dispatch({ type: "recordPersisted", key, persisted: false });
          store.dispatch({ type: "syncError", text: errorText(error, SESSION_TEXTS.recordSyncFailed) });
        });
    },
    [kit],
  );
}

export function useLiveChannel(kit: SessionKit, { sessionId, taskId, replies }: { sessionId: string | null; taskId: string | null; replies: Replies }) {
  const storeRecord = useStoreRecord(kit);

  const onMessage = useCallback(
    (message: Record<string, unknown>) => {
      const { store, companion, events, addEntry } = kit;
      switch (message.event) {
        case "ready":
          store.dispatch({ type: "channel", channel: "ready" });
          // A channel that comes back is a moment the service is reachable again.
          void events.flush();
          return;
        case "status": {
          // The service's mode is adopted without reporting the change back.
          const m = message.mode;
          if (message.phase === "session_ready" && (m === "interactive" || m === "record_only")) store.dispatch({ type: "mode", mode: m });
          return;
        }
        case "assistant_reply_started":
          if (companion) replies.started(str(message.turn_id) || "assistant");
          return;
        case "assistant_reply_chunk":
          if (companion) replies.chunk(str(message.turn_id) || "assistant", str(message.content));
          return;
        case "assistant_reply_interrupted":
          if (companion) replies.interrupted(str(message.turn_id));
          return;
        case "assistant_reply_final":
          if (companion) replies.final(str(message.turn_id) || "assistant", str(message.content));
          return;
        case "assistant_reply":
          if (companion) replies.whole(str(message.content));
          return;
        case "note_delta": {
          const content = str(message.content);
          if (!content.trim()) return;
          const record = makeRecord({ recordType: message.record_type, title: message.title, content, meta: message.meta }, Date.now());
          store.dispatch({ type: "record", record });
          addEntry("structured_note", record.title, record.content);
          storeRecord(record);
          return;
        }
        case "observation":
          if (!companion && str(message.content).trim()) addEntry("observation", SESSION_TEXTS.observation, str(message.content));
          return;
        case "summary_patch":
          if (!companion && typeof message.content === "string")
            store.dispatch({ type: "summary", summaryType: message.summary_type === "final" ? "final" : "running", content: message.content });
          return;
        case "final": {
          const content = str(message.content);
          if (!content) return;
          if (!companion) store.dispatch({ type: "summary", summaryType: "final", content });
          addEntry("summary", SESSION_TEXTS.finalSummary, content);
          return;
        }
        case "utterance_status":
          store.dispatch({ type: "waiting", text: message.status === "waiting" ? str(message.message) || SESSION_TEXTS.waitingDefault : null });
          return;
        case "error":
          store.dispatch({ type: "syncError", text: str(message.detail) || SESSION_TEXTS.channelFailed });
          store.dispatch({ type: "channel", channel: "error" });
          return;
        default:
      }
    },
    [kit, replies, storeRecord],
  );
  // The socket outlives renders; it hands each message to the newest handler.
  const handler = useRef(onMessage);
  useEffect(() => {
    handler.current = onMessage;
  });
  const stopReply = replies.stop;

  useEffect(() => {
    if (!sessionId) return;
    const { store, link } = kit;
    store.dispatch({ type: "channel", channel: "connecting" });
    let ws: WebSocket;
    try {
      ws = new WebSocket(companionApi.getWebSocketUrl());
    } catch {
      store.dispatch({ type: "channel", channel: "error" });
      return;
    }
    link.attach(ws);
    ws.onopen = () => {
      ws.send(
        JSON.stringify({
          type: "session_init",
          session_id: sessionId,
          mode: store.getState().mode,
          source_page: taskId ? "today" : "standalone",
          ...(taskId ? { related_task_id: taskId } : {}),
        }),
      );
    };
    ws.onmessage = (event: MessageEvent) => {
      if (!link.owns(ws) || typeof event.data !== "string" || event.data.length > MAX_LIVE_MESSAGE_CHARS) return;
      let parsed: unknown;
      try {
        parsed = JSON.parse(event.data);
      } catch {
        return;
      }
      if (isObject(parsed)) handler.current(parsed);
    };
    ws.onerror = () => {
      if (link.owns(ws)) store.dispatch({ type: "channel", channel: "error" });
    };
    ws.onclose = () => {
      if (!link.owns(ws)) return;
      link.detach(ws);
      stopReply();
      store.dispatch({ type: "channel", channel: "closed" });
    };
    return () => {
      link.detach(ws);
      ws.onmessage = ws.onerror = ws.onclose = ws.onopen = null;
      if (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING) ws.close(1000, "companion_page_cleanup");
      store.dispatch({ type: "waiting", text: null });
    };
  }, [kit, sessionId, taskId, stopReply]);
}
