"use client";

// What every companion hook works with: the page's state store, the queue of session events, the live
// link that sends on the session's socket, and the two writes everything makes (a feed entry and a
// session event). Made once per page; none of it holds a resource a clean-up would have to release.
import { useState, useSyncExternalStore } from "react";
import { companionApi } from "@/lib/api/endpoints";
import { newEntry } from "@/lib/companion/feed";
import { EventQueue } from "@/lib/companion/queue";
import type { FeedKind } from "@/lib/companion/records";
import { SessionStore, type SessionState, type Variant } from "@/lib/companion/session-state";
import { SESSION_TEXTS } from "@/lib/companion/texts";
import { errorText } from "@/lib/errors/error-text";

// The session's socket as the hooks send on it: a message goes out only while the socket is open and is
// dropped otherwise (the service does not ask for gaps again).
export class LiveLink {
  private socket: WebSocket | null = null;

  attach(ws: WebSocket) {
    this.socket = ws;
  }

  owns(ws: WebSocket) {
    return this.socket === ws;
  }

  detach(ws: WebSocket) {
    if (this.socket === ws) this.socket = null;
  }

  send = (message: Record<string, unknown>) => {
    const ws = this.socket;
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(JSON.stringify(message));
  };

  close(reason: string) {
    const ws = this.socket;
    this.socket = null;
    ws?.close(1000, reason);
  }
}

export type SessionKit = {
  store: SessionStore;
  events: EventQueue;
  link: LiveLink;
  companion: boolean;
  addEntry: (kind: FeedKind, title: string, content: string) => void;
  recordEvent: (eventType: string, source: string, content: string, payload: Record<string, unknown> | null) => void;
};

export function useSessionKit(variant: Variant): { kit: SessionKit; state: SessionState } {
  const [kit] = useState<SessionKit>(() => {
    const store = new SessionStore(variant);
    const events = new EventQueue((id, event) => companionApi.appendEvent(id, event));
    events.onFailure = (error) => store.dispatch({ type: "syncError", text: errorText(error, SESSION_TEXTS.eventSyncFailed) });
    return {
      store,
      events,
      link: new LiveLink(),
      companion: variant === "companion",
      addEntry: (kind, title, content) => store.dispatch({ type: "entry", entry: newEntry(kind, title, content) }),
      recordEvent: (event_type, source, content, payload_json) => void events.record({ event_type, source, content, payload_json }),
    };
  });
  const state = useSyncExternalStore(kit.store.subscribe, kit.store.getState, kit.store.getState);
  return { kit, state };
}
