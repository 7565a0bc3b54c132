"use client";

// Opening the page's session once the address is known: the active session is restored, else a new
// one is started; the queued events follow. The load is keyed by the page's task and its clean-up drops
// its late results, so strict mode's rehearsal leaves exactly one start behind. Also the session notice,
// which goes after a few seconds.
import { useEffect } from "react";
import type { SessionKit } from "@/components/companion/useSessionKit";
import { companionApi } from "@/lib/api/endpoints";
import { FEED_LIMIT, newEntry, restoreSession } from "@/lib/companion/feed";
import { type CompanionMode, type CompanionSession, type CompanionSessionDetail, recordKey, shortId } from "@/lib/companion/records";
import type { Restoration, Variant } from "@/lib/companion/session-state";
import { SESSION_TEXTS } from "@/lib/companion/texts";
import { errorText } from "@/lib/errors/error-text";

export const NOTICE_MS = 4000;

const isMode = (mode: unknown): mode is CompanionMode => mode === "interactive" || mode === "record_only";

// What a restored session brings back to the page.
export function restorationOf(active: CompanionSession & { id: string }, detail: CompanionSessionDetail, variant: Variant): Restoration {
  const restored = restoreSession(detail, variant);
  const base: Restoration = {
    sessionId: active.id,
    mode: isMode(active.mode) ? active.mode : null,
    feed: restored.feed,
    throttle: restored.throttle,
    records: restored.records,
    persisted: new Set(restored.records.map(recordKey)),
    distractions: restored.distractions,
    frameCount: restored.frameCount,
    notice: null,
  };
  if (variant === "companion") {
    const w = detail.window ?? {};
    const more = w.event_has_more || w.summary_has_more || w.message_link_has_more;
    return { ...base, notice: more ? SESSION_TEXTS.restoredRecent : SESSION_TEXTS.restored };
  }
  const head = newEntry("system", SESSION_TEXTS.workspaceRestoredTitle, SESSION_TEXTS.workspaceRestored(shortId(active.id)));
  const summaries = Array.isArray(detail.summaries) ? detail.summaries : [];
  return {
    ...base,
    feed: [head, ...restored.feed].slice(0, FEED_LIMIT),
    runningSummary: summaries.filter((s) => s.summary_type === "running").at(-1)?.content ?? "",
    finalSummary: summaries.filter((s) => s.summary_type === "final").at(-1)?.content ?? "",
    messageLinks: Array.isArray(detail.message_links) ? detail.message_links : [],
    linkedMessages: Array.isArray(detail.linked_messages) ? detail.linked_messages : [],
  };
}

export function useSessionOpening(kit: SessionKit, { taskId, ready, notice }: { taskId: string | null; ready: boolean; notice: string | null }) {
  useEffect(() => {
    if (!ready) return;
    const { store, events, companion } = kit;
    let cancelled = false;
    const open = async () => {
      store.dispatch({ type: "opening", taskId });
      try {
        const active = (await companionApi.getActiveSession()) as CompanionSession | null;
        if (cancelled) return;
        if (active && typeof active.id === "string") {
          const detail = (await companionApi.getLinkedMessages(active.id)) as CompanionSessionDetail;
          if (cancelled) return;
          store.dispatch({ type: "restored", restoration: restorationOf({ ...active, id: active.id }, detail ?? {}, store.getState().variant) });
          events.open(active.id);
          await events.flush();
          return;
        }
        const sourcePage = taskId ? "today" : "standalone";
        const mode = store.getState().mode;
        const created = (await companionApi.startSession({
          mode,
          source_page: sourcePage,
          ...(taskId ? { related_task_id: taskId } : {}),
        })) as CompanionSession | null;
        if (cancelled) {
          // The page was left while the start was under way: the session made for it is ended at once,
          // so none stays open on the service behind the user's back.
          if (created && typeof created.id === "string") void companionApi.endSession(created.id, {}).catch(() => undefined);
          return;
        }
        // A reply without a session id is a failure to open, not a session.
        if (!created || typeof created.id !== "string") throw null;
        store.dispatch({ type: "created", sessionId: created.id, notice: companion ? (taskId ? SESSION_TEXTS.startedWithTask : SESSION_TEXTS.started) : null });
        if (!companion) kit.addEntry("system", SESSION_TEXTS.started, SESSION_TEXTS.workspaceStarted(taskId, shortId(created.id)));
        events.open(created.id);
        kit.recordEvent("status", "system", SESSION_TEXTS.startEvent(taskId), { task_id: taskId, mode, source_page: sourcePage });
        await events.flush();
      } catch (error) {
        if (cancelled) return;
        const text = errorText(error, SESSION_TEXTS.openFailed);
        store.dispatch({ type: "syncError", text });
        kit.addEntry("system", SESSION_TEXTS.openFailedTitle, text);
      } finally {
        if (!cancelled) store.dispatch({ type: "openSettled" });
      }
    };
    void open();
    return () => {
      cancelled = true;
    };
  }, [kit, ready, taskId]);

  useEffect(() => {
    if (!notice) return;
    const timer = setTimeout(() => kit.store.dispatch({ type: "notice", text: null }), NOTICE_MS);
    return () => clearTimeout(timer);
  }, [kit, notice]);
}
