"use client";

// The older workspace's chat links: each finished chat reply is recorded in the session and its two
// messages are linked to it, and the linked messages are loaded again. A newer load aborts the older,
// leaving the page aborts the one under way.
import { useCallback } from "react";
import type { SessionKit } from "@/components/companion/useSessionKit";
import { isTimeoutError, useLoadSlots } from "@/components/ui/load-slots";
import { companionApi } from "@/lib/api/endpoints";
import { type CompanionMessageLink, type CompanionSessionDetail, isObject } from "@/lib/companion/records";
import { SESSION_TEXTS } from "@/lib/companion/texts";
import { errorText } from "@/lib/errors/error-text";

export type ChatReplyMeta = { userMessageId?: string; assistantMessageId?: string };

export function useWorkspaceLinks(kit: SessionKit) {
  const loads = useLoadSlots();

  const reloadLinks = useCallback(async () => {
    const { store } = kit;
    const id = store.getState().sessionId;
    if (!id) return;
    const ticket = loads.start();
    store.dispatch({ type: "linksLoading", loading: true });
    try {
      const detail = (await companionApi.getLinkedMessages(id, undefined, ticket)) as CompanionSessionDetail | null;
      if (!ticket.current()) return;
      store.dispatch({ type: "linkedMessages", messages: Array.isArray(detail?.linked_messages) ? detail.linked_messages : [] });
    } catch (error) {
      if (!ticket.current()) return;
      store.dispatch({ type: "syncError", text: isTimeoutError(error) ? SESSION_TEXTS.linksFailed : errorText(error, SESSION_TEXTS.linksFailed) });
    } finally {
      if (ticket.current()) store.dispatch({ type: "linksLoading", loading: false });
    }
  }, [kit, loads]);

  const linkMessage = useCallback(
    async (messageId: string | undefined, relation: "context" | "followup") => {
      const { store } = kit;
      const { sessionId, linkedIds } = store.getState();
      if (!sessionId || !messageId || linkedIds.has(messageId)) return;
      store.dispatch({ type: "linkClaimed", messageId, claimed: true });
      try {
        const link = (await companionApi.linkMessage(sessionId, { chat_message_id: messageId, relation_type: relation })) as CompanionMessageLink | null;
        if (isObject(link) && typeof link.id === "string") store.dispatch({ type: "linkAdded", link });
        await reloadLinks();
      } catch (error) {
        store.dispatch({ type: "linkClaimed", messageId, claimed: false });
        store.dispatch({ type: "syncError", text: errorText(error, SESSION_TEXTS.linkFailed) });
      }
    },
    [kit, reloadLinks],
  );

  return useCallback(
    (content: string, meta: ChatReplyMeta | undefined) => {
      kit.recordEvent("note", "assistant", content, { channel: "quick_chat_panel" });
      kit.link.send({ type: "note", content, source: "assistant", channel: "quick_chat_panel" });
      void linkMessage(meta?.userMessageId, "context").then(() => linkMessage(meta?.assistantMessageId, "followup"));
    },
    [kit, linkMessage],
  );
}
