// Sending a turn and following its stream, or following an unfinished one the history brought back,
// until it finishes; then the host hears of the reply.
import { useTranslations } from "next-intl";
import { type Dispatch, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { UploadAttachment } from "@/components/attachments/upload-attachment";
import type { ConversationAction } from "@/components/chat/chat-conversation";
import {
  type ActiveChatTurn,
  CHAT_ERROR_KEYS,
  type ChatMessage,
  fallbackToolLabel,
  lookupTurnMessages,
  makeLocalId,
  statusTextFor,
} from "@/components/chat/chat-model";
import { type FollowerView, TurnFollower, type TurnResultMeta } from "@/components/chat/turn-follower";
import type { AiResponseMeta, TaskAiContext } from "@/lib/ai-helper/types";
import { chatApi } from "@/lib/api/endpoints";
import { errorCode } from "@/lib/errors/error-text";
import { knownErrorMessage } from "@/lib/errors/known-errors";
import type { ChatStatusDetails } from "@/lib/api/streams";

export type TurnOptions = {
  dispatch: Dispatch<ConversationAction>;
  // reloads the history without the spinner
  reload: () => Promise<void>;
  // settles once the first history load has landed; null when none runs
  historySettled: () => Promise<void> | null;
  // a text that could not be sent goes back into the composer
  restoreDraft: (text: string) => void;
  onAIResponse?: (content: string, context: TaskAiContext | null, meta: AiResponseMeta) => void;
};

export function useChatTurns({ dispatch, reload, historySettled, restoreDraft, onAIResponse }: TurnOptions) {
  const t = useTranslations("ChatPanel");
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const waiting = useRef(false);
  const alive = useRef(false);
  const followers = useRef(new Set<TurnFollower>());
  const hostRef = useRef(onAIResponse);
  useLayoutEffect(() => {
    hostRef.current = onAIResponse;
  });

  const setBusyBoth = (value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  };

  // A fast stream sends many events per frame: the live reply is drawn at most once per animation frame,
  // and the turn's end is drawn at once.
  const queuedView = useRef<FollowerView | null>(null);
  const viewFrame = useRef<number | null>(null);

  useEffect(() => {
    alive.current = true;
    const running = followers.current;
    return () => {
      alive.current = false;
      for (const follower of running) follower.dispose();
      if (viewFrame.current !== null) cancelAnimationFrame(viewFrame.current);
      viewFrame.current = null;
    };
  }, []);

  const flushView = useCallback(() => {
    viewFrame.current = null;
    const view = queuedView.current;
    queuedView.current = null;
    if (view && alive.current) dispatch({ type: "view", view });
  }, [dispatch]);

  const queueView = useCallback(
    (view: FollowerView) => {
      const previous = queuedView.current;
      queuedView.current = view.statusText === undefined && previous?.statusText !== undefined ? { ...view, statusText: previous.statusText } : view;
      if (view.live === null || typeof requestAnimationFrame === "undefined") {
        if (viewFrame.current !== null) cancelAnimationFrame(viewFrame.current);
        flushView();
        return;
      }
      if (viewFrame.current === null) viewFrame.current = requestAnimationFrame(flushView);
    },
    [flushView],
  );

  const toolLabel = useCallback(
    (name: string) => {
      const trimmed = name.trim();
      if (!trimmed) return t("toolFallback");
      const key = `toolLabels.${trimmed}`;
      return /^[A-Za-z0-9_]+$/.test(trimmed) && t.has(key) ? t(key) : fallbackToolLabel(trimmed);
    },
    [t],
  );

  const statusTextOf = useCallback(
    (phase: string, details: ChatStatusDetails | undefined, hasContent: boolean) =>
      statusTextFor(phase, details, hasContent, {
        phase: (p) => t(`thinking.${p}`),
        toolLabel,
        toolFailed: (label) => t("thinking.toolFailedObservedWithLabel", { tool: label }),
        toolRunning: (label) => t("thinking.toolRunningWithLabel", { tool: label }),
      }),
    [t, toolLabel],
  );

  const knownError = useCallback((code: string) => (Object.hasOwn(CHAT_ERROR_KEYS, code) ? t(CHAT_ERROR_KEYS[code]) : undefined), [t]);

  const tellHost = useCallback((message: ChatMessage, meta: TurnResultMeta, turn: ActiveChatTurn) => {
    const host = hostRef.current;
    if (!host) return;
    const first: AiResponseMeta = { hasTaskMutation: meta.hasTaskMutation, mutationTools: meta.mutationTools, assistantMessageId: meta.assistantMessageId };
    void lookupTurnMessages(() => chatApi.getHistory({ limit: 12 }), {
      text: turn.userMessage,
      context: turn.context,
      content: message.content,
      startedAt: turn.startedAt,
    }).then((found) => {
      if (!alive.current) return;
      host(
        message.content,
        turn.context,
        found ? { ...first, chatId: found.chatId, userMessageId: found.userMessageId, assistantMessageId: found.assistantMessageId } : first,
      );
    });
  }, []);

  const makeFollower = useCallback(
    (turn: ActiveChatTurn, resuming: boolean) => {
      const follower = new TurnFollower({
        turn,
        errorPrefix: resuming ? t("resume.errorPrefix") : t("error.prefix"),
        unknownError: t("error.unknown"),
        knownError,
        statusText: statusTextOf,
        onView: (view) => {
          if (alive.current) queueView(view);
        },
        onFinish: (message, meta) => {
          if (!alive.current) return;
          dispatch({ type: "turnFinished", message });
          tellHost(message, meta, turn);
        },
      });
      followers.current.add(follower);
      return follower;
    },
    [dispatch, knownError, queueView, statusTextOf, t, tellHost],
  );

  const resume = useCallback(
    async (turn: ActiveChatTurn) => {
      setBusyBoth(true);
      dispatch({ type: "turnResumed", turn, statusText: t("resume.recovering") });
      const follower = makeFollower(turn, true);
      try {
        await follower.follow(chatApi.streamTurn);
      } catch (error) {
        if (!alive.current) return;
        console.error("Failed to resume chat turn:", error);
        dispatch({ type: "turnActive", turnId: null });
        await reload();
      } finally {
        followers.current.delete(follower);
        if (alive.current) {
          setBusyBoth(false);
          dispatch({ type: "status", text: null });
          if (!follower.finished) dispatch({ type: "liveStatus", deliveryStatus: turn.deliveryStatus });
        }
      }
    },
    [dispatch, makeFollower, reload, t],
  );

  const send = useCallback(
    async (text: string, context: TaskAiContext | null, attachments: UploadAttachment[]) => {
      if (!text.trim() || busyRef.current || waiting.current) return;
      // A turn sent while the history is still loading (an automatic prompt) waits for it. When the
      // history brought back a running turn, the text goes back into the composer instead of being lost.
      const loading = historySettled();
      if (loading) {
        waiting.current = true;
        setBusy(true);
        await loading;
        waiting.current = false;
        if (!alive.current) return;
        if (busyRef.current) {
          restoreDraft(text);
          return;
        }
        setBusy(false);
      }
      const startedAt = Date.now();
      const localId = `local-chat-run-${startedAt}-user`;
      const userMessage: ChatMessage = { id: localId, role: "user", content: text };
      if (context) userMessage.context = context;
      if (attachments.length) userMessage.attachments = attachments;
      setBusyBoth(true);
      dispatch({
        type: "turnSent",
        message: userMessage,
        statusText: t("thinking.routing"),
        live: { content: "", context, attachments: [], artifacts: [], turnId: null, assistantMessageId: null, deliveryStatus: null, stepComplete: null },
      });
      let turnId: string | null = null;
      let follower: TurnFollower | null = null;
      try {
        const created = await chatApi.createTurn({
          message: text,
          ...(context ? { context } : {}),
          ...(attachments.length ? { attachments } : {}),
        });
        turnId = created.turn_id;
        const turn: ActiveChatTurn = {
          turnId,
          context,
          userMessage: text,
          startedAt,
          content: "",
          assistantMessageId: created.assistant_message_id ?? null,
          assistantAttachments: [],
          assistantArtifacts: [],
          deliveryStatus: created.status ?? null,
          stepComplete: null,
        };
        if (!alive.current) return;
        dispatch({ type: "turnCreated", turn, localId, userMessageId: created.user_message_id ?? null });
        follower = makeFollower(turn, false);
        await follower.follow(chatApi.streamTurn);
      } catch (error) {
        if (!alive.current) return;
        console.error("Failed to run chat turn:", error);
        dispatch({ type: "status", text: null });
        if (turnId && !follower?.finished) {
          dispatch({ type: "liveStatus", deliveryStatus: "streaming" });
          dispatch({ type: "added", message: { id: makeLocalId("chat-disconnected-message"), role: "assistant", content: t("disconnected.continues") } });
        } else if (!turnId) {
          // The prompt stays in the list with its notice, through every later load. A refusal the
          // interface knows says why; anything else (a service's own words) is not put in the chat.
          dispatch({
            type: "sendFailed",
            notice: {
              id: makeLocalId("chat-error-message"),
              role: "assistant",
              content: knownErrorMessage(errorCode(error)) ?? t("disconnected.error"),
              send_failed: true,
            },
          });
        }
      } finally {
        if (follower) followers.current.delete(follower);
        if (alive.current) {
          setBusyBoth(false);
          if (follower?.finished || !turnId) dispatch({ type: "status", text: null });
        }
      }
    },
    [dispatch, historySettled, makeFollower, restoreDraft, t],
  );

  // Followers of a cleared conversation stay quiet.
  const disposeAll = useCallback(() => {
    for (const follower of followers.current) follower.dispose();
  }, []);

  return { busy, busyRef, send, resume, disposeAll, knownError };
}
