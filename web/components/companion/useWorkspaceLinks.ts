"use client";

// The older workspace's chat links: each finished chat reply is recorded in the session and its two
// messages are linked to it, and the linked messages are loaded again. A newer load calls off the older,
// a load waits for the links under way, and leaving the page calls off the one under way.
import { useCallback } from "react";
import type { SessionKit } from "@/components/companion/useSessionKit";
import { companionApi } from "@/lib/api/endpoints";
import { type CompanionMessageLink, type CompanionSessionDetail, isObject } from "@/lib/companion/records";
import { SESSION_TEXTS } from "@/lib/companion/texts";
import { errorText } from "@/lib/errors/error-text";
import { useRequests } from "@/lib/requests/hooks";
import { companionLinksKey } from "@/lib/requests/keys";
import { isTimeoutError } from "@/lib/requests/requests";

export type ChatReplyMeta = { userMessageId?: string; assistantMessageId?: string };

// The linked messages of one session: a link outdates the loads asked before it.

export function useWorkspaceLinks(kit: SessionKit) {
  const requests = useRequests();

  const reloadLinks = useCallback(async () => {
    const { store } = kit;
    const id = store.getState().sessionId;
    if (!id) return;
    store.dispatch({ type: "linksLoading", loading: true });
    const outcome = await requests.load(companionLinksKey(id), (signal) => companionApi.getLinkedMessages(id, undefined, { signal }));
    // A newer load (or the page leaving) took over.
    if (outcome.status === "cancelled") return;
    if (outcome.status === "ok") {
      const detail = outcome.value as CompanionSessionDetail | null;
      store.dispatch({ type: "linkedMessages", messages: Array.isArray(detail?.linked_messages) ? detail.linked_messages : [] });
    } else {
      store.dispatch({
        type: "syncError",
        text: isTimeoutError(outcome.error) ? SESSION_TEXTS.linksFailed : errorText(outcome.error, SESSION_TEXTS.linksFailed),
      });
    }
    store.dispatch({ type: "linksLoading", loading: false });
  }, [kit, requests]);

  const linkMessage = useCallback(
    async (messageId: string | undefined, relation: "context" | "followup") => {
      const { store } = kit;
      const { sessionId, linkedIds } = store.getState();
      if (!sessionId || !messageId || linkedIds.has(messageId)) return;
      store.dispatch({ type: "linkClaimed", messageId, claimed: true });
      const outcome = await requests.write(companionLinksKey(sessionId), (signal) =>
        companionApi.linkMessage(sessionId, { chat_message_id: messageId, relation_type: relation }, { signal }),
      );
      if (outcome.status === "ok") {
        const link = outcome.value as CompanionMessageLink | null;
        if (isObject(link) && typeof link.id === "string") store.dispatch({ type: "linkAdded", link });
        await reloadLinks();
      } else {
        store.dispatch({ type: "linkClaimed", messageId, claimed: false });
        if (outcome.status === "error") store.dispatch({ type: "syncError", text: errorText(outcome.error, SESSION_TEXTS.linkFailed) });
      }
    },
    [kit, reloadLinks, requests],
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
