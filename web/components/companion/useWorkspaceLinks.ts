"use client";

// The older workspace's chat links: each finished chat reply is recorded in the session and its two
// messages are linked to it, and the linked messages are loaded again. The newest load wins.
import { useCallback, useRef } from "react";
import type { SessionKit } from "@/components/companion/useSessionKit";
import { companionApi } from "@/lib/api/endpoints";
import { type CompanionMessageLink, type CompanionSessionDetail, isObject } from "@/lib/companion/records";
import { SESSION_TEXTS } from "@/lib/companion/texts";
import { errorText } from "@/lib/errors/error-text";

export type ChatReplyMeta = { userMessageId?: string; assistantMessageId?: string };

export function useWorkspaceLinks(kit: SessionKit) {
  const loads = useRef(0);

  const reloadLinks = useCallback(async () => {
    const { store } = kit;
    const id = store.getState().sessionId;
    if (!id) return;
    const mine = ++loads.current;
    store.dispatch({ type: "linksLoading", loading: true });
    try {
      const detail = (await companionApi.getLinkedMessages(id)) as CompanionSessionDetail | null;
      if (mine !== loads.current) return;
      store.dispatch({ type: "linkedMessages", messages: Array.isArray(detail?.linked_messages) ? detail.linked_messages : [] });
    } catch (error) {
      if (mine !== loads.current) return;
      store.dispatch({ type: "syncError", text: errorText(error, SESSION_TEXTS.linksFailed) });
    } finally {
      if (mine === loads.current) store.dispatch({ type: "linksLoading", loading: false });
    }
  }, [kit]);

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
