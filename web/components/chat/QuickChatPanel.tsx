"use client";

import { Bot, Loader2, Mic, MicOff, Paperclip, SendHorizontal, Trash2 } from "lucide-react";
import { useTranslations } from "next-intl";
import { type DragEvent, type KeyboardEvent, memo, type ReactNode, useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { AttachmentPreviewCard } from "@/components/attachments/AttachmentPreviewCard";
import {
  ATTACHMENT_ACCEPT,
  ATTACHMENT_POLL_MS,
  attachmentNeedsPolling,
  attachmentStatusKey,
  getAttachmentPreviewKind,
  mergeUploadAttachmentJobResult,
  normalizeUploadAttachment,
  readMessageAttachment,
  UPLOAD_INGESTED_EVENT,
  type UploadAttachment,
} from "@/components/attachments/upload-attachment";
import { AssistantSetupNotice } from "@/components/chat/AssistantSetupNotice";
import { ChatMarkdown } from "@/components/chat/ChatMarkdown";
import {
  type ActiveChatTurn,
  CHAT_ERROR_KEYS,
  type ChatMessage,
  deviceRunsOf,
  extractActiveTurn,
  fallbackToolLabel,
  liveReplyOf,
  type LiveChatReply,
  lookupTurnMessages,
  makeLocalId,
  normalizeStatus,
  readHistoryMessage,
  restoreComposerContext,
  statusTextFor,
  type StepDraftPreview,
  WELCOME_MESSAGE_ID,
} from "@/components/chat/chat-model";
import { DeviceRunBlock } from "@/components/chat/DeviceRunBlock";
import { type FollowerView, TurnFollower, type TurnResultMeta } from "@/components/chat/turn-follower";
import { cn } from "@/components/ui/cn";
import { VoiceIndicator } from "@/components/voice/VoiceIndicator";
import { Spinner } from "@/components/ui/Spinner";
import type { AiResponseMeta, PendingAction, TaskAiContext } from "@/lib/ai-helper/types";
import { chatApi, settingsApi, uploadsApi } from "@/lib/api/endpoints";
import type { ChatStatusDetails } from "@/lib/api/streams";
import { applyTranscript } from "@/lib/voice/transcript";
import { useVADSTTController } from "@/lib/voice/useVADSTTController";
import { errorText } from "@/lib/errors/error-text";

export type QuickChatPanelProps = {
  pendingAction?: PendingAction | null;
  clearComposerContextToken?: number;
  onPendingActionConsumed?: () => void;
  onAIResponse?: (content: string, context: TaskAiContext | null, meta: AiResponseMeta) => void;
};

type SetupStatus = { missing: string[]; template: string } | null;

const HISTORY_PAGE = 20;
const WATCH_PAUSE_MS = 2500;
const SCROLL_ENABLE_MS = 150;
const WAITING_RUN = new Set(["approval_required", "running", "queued"]);
const RUNNING_RUN = new Set(["running", "queued"]);

function readHistoryPage(reply: unknown): { messages: ChatMessage[]; hasMore: boolean } {
  const page = typeof reply === "object" && reply !== null ? (reply as Record<string, unknown>) : {};
  const list = Array.isArray(page.messages) ? page.messages : [];
  return { messages: list.map(readHistoryMessage).filter((m): m is ChatMessage => m !== null), hasMore: page.has_more === true };
}

export function QuickChatPanel({ pendingAction = null, clearComposerContextToken = 0, onPendingActionConsumed, onAIResponse }: QuickChatPanelProps) {
  const t = useTranslations("ChatPanel");
  const welcome = useCallback((): ChatMessage => ({ id: WELCOME_MESSAGE_ID, role: "assistant", content: t("welcome") }), [t]);

  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [live, setLive] = useState<LiveChatReply | null>(null);
  const [stepDraft, setStepDraft] = useState<StepDraftPreview | null>(null);
  const [statusText, setStatusText] = useState<string | null>(null);
  const [draft, setDraft] = useState("");
  const [composerContext, setComposerContext] = useState<TaskAiContext | null>(null);
  const [pending, setPending] = useState<UploadAttachment[]>([]);
  const [uploadPreview, setUploadPreview] = useState<{ attachment: UploadAttachment; url: string | null } | null>(null);
  const [uploadError, setUploadError] = useState<string | null>(null);
  const [uploading, setUploading] = useState(false);
  const [loading, setLoading] = useState(true);
  const [busy, setBusy] = useState(false);
  const [hasMore, setHasMore] = useState(false);
  const [loadingMore, setLoadingMore] = useState(false);
  const [setup, setSetup] = useState<SetupStatus>(null);
  const [activeTurnId, setActiveTurnId] = useState<string | null>(null);
  const [focused, setFocused] = useState(false);
  const [scrollable, setScrollable] = useState(false);

  const mounted = useRef(true);
  const busyRef = useRef(false);
  const activeTurn = useRef<ActiveChatTurn | null>(null);
  const followers = useRef(new Set<TurnFollower>());
  const listRef = useRef<HTMLDivElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const statusRef = useRef<string | null>(null);
  const messagesRef = useRef<ChatMessage[]>([]);
  const prepending = useRef(false);
  const firstScrollDone = useRef(false);
  const lastWatchPass = useRef(0);
  const lastAwaitingReload = useRef(0);
  const pendingTaken = useRef(false);
  const previewUrl = useRef<string | null>(null);
  // Settled once the first history load has set the list (and a restored turn, if any, is followed).
  const historyLoaded = useRef<Promise<void> | null>(null);
  const sendWaiting = useRef(false);
  const onAIResponseRef = useRef(onAIResponse);
  useLayoutEffect(() => {
    onAIResponseRef.current = onAIResponse;
    statusRef.current = statusText;
    messagesRef.current = messages;
  });

  const setBusyBoth = (value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  };

  const setActive = (turn: ActiveChatTurn | null) => {
    activeTurn.current = turn;
    setActiveTurnId(turn?.turnId ?? null);
  };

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

  // --- history -------------------------------------------------------------------------------------------

  // Loads the newest page; an unfinished reply in it comes back as the turn to resume.
  const loadHistory = useCallback(
    async (restoreContext: boolean): Promise<ActiveChatTurn | null> => {
      try {
        const page = readHistoryPage(await chatApi.getHistory({ limit: HISTORY_PAGE }));
        if (!mounted.current) return null;
        const { messages: rest, active } = extractActiveTurn(page.messages);
        setMessages(rest.length ? rest : [welcome()]);
        setHasMore(page.hasMore);
        // A context handed over while the history was loading is the newer one.
        if (restoreContext) setComposerContext((current) => current ?? restoreComposerContext(rest));
        if (active) setLive(liveReplyOf(active));
        return active;
      } catch (error) {
        if (!mounted.current) return null;
        console.error("Failed to load chat history:", error);
        setMessages([welcome()]);
        setHasMore(false);
        return null;
      }
    },
    [welcome],
  );

  // --- finishing a turn -----------------------------------------------------------------------------------

  const tellHost = useCallback((message: ChatMessage, meta: TurnResultMeta, turn: ActiveChatTurn) => {
    const host = onAIResponseRef.current;
    if (!host) return;
    const first: AiResponseMeta = { hasTaskMutation: meta.hasTaskMutation, mutationTools: meta.mutationTools, assistantMessageId: meta.assistantMessageId };
    void lookupTurnMessages(() => chatApi.getHistory({ limit: 12 }), {
      text: turn.userMessage,
      context: turn.context,
      content: message.content,
      startedAt: turn.startedAt,
    }).then((found) => {
      if (!mounted.current) return;
      host(
        message.content,
        turn.context,
        found ? { ...first, chatId: found.chatId, userMessageId: found.userMessageId, assistantMessageId: found.assistantMessageId } : first,
      );
    });
  }, []);

  // A fast stream sends many events per frame: the live reply is drawn at most once per animation frame,
  // and the turn's end is drawn at once.
  const queuedView = useRef<FollowerView | null>(null);
  const viewFrame = useRef<number | null>(null);
  const flushView = useCallback(() => {
    viewFrame.current = null;
    const view = queuedView.current;
    queuedView.current = null;
    if (!view || !mounted.current) return;
    setLive(view.live);
    setStepDraft(view.draft);
    if (view.statusText !== undefined) setStatusText(view.statusText);
  }, []);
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
  useEffect(
    () => () => {
      if (viewFrame.current !== null) cancelAnimationFrame(viewFrame.current);
    },
    [],
  );

  const makeFollower = useCallback(
    (turn: ActiveChatTurn, resuming: boolean) => {
      const follower = new TurnFollower({
        turn,
        errorPrefix: resuming ? t("resume.errorPrefix") : t("error.prefix"),
        unknownError: t("error.unknown"),
        knownError,
        statusText: statusTextOf,
        onView: (view: FollowerView) => {
          if (!mounted.current) return;
          queueView(view);
        },
        onFinish: (message, meta) => {
          if (!mounted.current) return;
          setActive(null);
          setMessages((list) => [...list, message]);
          tellHost(message, meta, turn);
        },
      });
      followers.current.add(follower);
      return follower;
    },
    [knownError, queueView, statusTextOf, t, tellHost],
  );

  const resumeTurn = useCallback(
    async (turn: ActiveChatTurn) => {
      setActive(turn);
      setBusyBoth(true);
      if (turn.content) setLive(liveReplyOf(turn));
      else setStatusText(t("resume.recovering"));
      const follower = makeFollower(turn, true);
      try {
        await follower.follow(chatApi.streamTurn);
      } catch (error) {
        if (!mounted.current) return;
        console.error("Failed to resume chat turn:", error);
        setActive(null);
        await loadHistory(false);
      } finally {
        followers.current.delete(follower);
        if (mounted.current) {
          setBusyBoth(false);
          setStatusText(null);
          if (!follower.finished) setLive((current) => (current ? { ...current, deliveryStatus: turn.deliveryStatus } : current));
        }
      }
    },
    [loadHistory, makeFollower, t],
  );

  const sendTurn = useCallback(
    async (text: string, context: TaskAiContext | null, attachments: UploadAttachment[]) => {
      if (!text.trim() || busyRef.current || sendWaiting.current) return;
      // A turn sent while the history is still loading (an automatic prompt) waits for it, so the loaded
      // list does not replace the turn's message. When the history brought back a running turn, the text
      // goes back into the composer instead of being lost.
      if (historyLoaded.current) {
        sendWaiting.current = true;
        setBusy(true);
        await historyLoaded.current;
        sendWaiting.current = false;
        if (!mounted.current) return;
        if (busyRef.current) {
          setDraft((current) => current || text);
          return;
        }
        setBusy(false);
      }
      const startedAt = Date.now();
      const tempId = `local-chat-run-${startedAt}-user`;
      const userMessage: ChatMessage = { id: tempId, role: "user", content: text };
      if (context) userMessage.context = context;
      if (attachments.length) userMessage.attachments = attachments;
      setMessages((list) => [...list, userMessage]);
      setBusyBoth(true);
      setStatusText(t("thinking.routing"));
      setStepDraft(null);
      setLive({ content: "", context, attachments: [], artifacts: [], turnId: null, assistantMessageId: null, deliveryStatus: null, stepComplete: null });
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
        setActive(turn);
        if (!mounted.current) return;
        setMessages((list) => list.map((m) => (m.id === tempId && created.user_message_id ? { ...m, id: created.user_message_id } : m)));
        setLive(liveReplyOf(turn));
        follower = makeFollower(turn, false);
        await follower.follow(chatApi.streamTurn);
      } catch (error) {
        if (!mounted.current) return;
        console.error("Failed to run chat turn:", error);
        setStatusText(null);
        if (turnId && !follower?.finished) {
          setLive((current) => (current ? { ...current, deliveryStatus: "streaming" } : current));
          setMessages((list) => [...list, { id: makeLocalId("chat-disconnected-message"), role: "assistant", content: t("disconnected.continues") }]);
        } else if (!turnId) {
          setLive(null);
          setActive(null);
          setMessages((list) => [...list, { id: makeLocalId("chat-error-message"), role: "assistant", content: t("disconnected.error") }]);
        }
      } finally {
        if (follower) followers.current.delete(follower);
        if (mounted.current) {
          setBusyBoth(false);
          if (follower?.finished || !turnId) setStatusText(null);
        }
      }
    },
    [makeFollower, t],
  );

  // --- mount ----------------------------------------------------------------------------------------------

  useEffect(() => {
    mounted.current = true;
    const live = followers.current;
    let cancelled = false;
    const loaded: Promise<void> = (async () => {
      const active = await loadHistory(true);
      if (cancelled) return;
      setLoading(false);
      if (active) void resumeTurn(active);
    })().finally(() => {
      if (historyLoaded.current === loaded) historyLoaded.current = null;
    });
    historyLoaded.current = loaded;
    settingsApi
      .getPersonalization()
      .then((settings) => {
        if (cancelled || !settings || settings.setup_completed !== false) return;
        const missing = Array.isArray(settings.missing_core_fields) ? settings.missing_core_fields.filter((f): f is string => typeof f === "string") : [];
        setSetup({ missing, template: typeof settings.suggested_template === "string" ? settings.suggested_template : "" });
      })
      .catch(() => undefined);
    return () => {
      cancelled = true;
      mounted.current = false;
      for (const follower of live) follower.dispose();
    };
    // Runs once per mount: the history is loaded once per page visit.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // --- composer context and pending actions ---------------------------------------------------------------

  const firstToken = useRef(clearComposerContextToken);
  useEffect(() => {
    if (firstToken.current === clearComposerContextToken) return;
    firstToken.current = clearComposerContextToken;
    setComposerContext(null);
  }, [clearComposerContextToken]);

  useEffect(() => {
    if (!pendingAction) {
      pendingTaken.current = false;
      return;
    }
    if (pendingTaken.current) return;
    pendingTaken.current = true;
    const context = pendingAction.context ?? null;
    setComposerContext(context);
    if (pendingAction.autoSubmit) {
      if (!busyRef.current) void sendTurn(pendingAction.prompt, context, []);
    } else {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- a pending action is handed over by the host once
      setDraft(pendingAction.prompt);
    }
    onPendingActionConsumed?.();
  }, [pendingAction, onPendingActionConsumed, sendTurn]);

  const voice = useVADSTTController({
    onTranscription: (result) => {
      if (result.is_final) setDraft((current) => applyTranscript(current, result.text, { separator: "\n" }));
    },
    onError: (text) => console.error("Voice input error:", text),
  });
  const recording = voice.state.isRecording;

  // --- attachments ----------------------------------------------------------------------------------------

  useEffect(() => {
    const onIngested = (event: Event) => {
      const attachment = readMessageAttachment((event as CustomEvent<{ attachment?: unknown }>).detail?.attachment);
      if (!attachment) return;
      setPending((list) => [...list, attachment]);
      setUploadError(null);
    };
    window.addEventListener(UPLOAD_INGESTED_EVENT, onIngested);
    return () => window.removeEventListener(UPLOAD_INGESTED_EVENT, onIngested);
  }, []);

  // Polls the processing jobs of the pending attachments; a new list starts over.
  useEffect(() => {
    const jobs = [...new Set(pending.filter(attachmentNeedsPolling).map((a) => a.job_id as string))];
    if (jobs.length === 0) return;
    let stopped = false;
    const poll = async () => {
      const answers = await Promise.all(
        jobs.map((id) =>
          uploadsApi.getJob(id).then(
            (reply) => [id, reply] as const,
            () => null,
          ),
        ),
      );
      if (stopped) return;
      setPending((list) => {
        let changed = false;
        const next = list.map((attachment) => {
          const answer = answers.find((a) => a && a[0] === attachment.job_id);
          if (!answer) return attachment;
          const merged = mergeUploadAttachmentJobResult(attachment, answer[1]);
          if (merged !== attachment) changed = true;
          return merged;
        });
        return changed ? next : list;
      });
    };
    void poll();
    const timer = setInterval(() => void poll(), ATTACHMENT_POLL_MS);
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [pending]);

  const setPreview = (value: { attachment: UploadAttachment; url: string | null } | null) => {
    if (previewUrl.current) URL.revokeObjectURL(previewUrl.current);
    previewUrl.current = value?.url ?? null;
    setUploadPreview(value);
  };
  useEffect(
    () => () => {
      if (previewUrl.current) URL.revokeObjectURL(previewUrl.current);
    },
    [],
  );

  const uploadFile = async (file: File | undefined) => {
    if (!file || busyRef.current || loading || uploading) return;
    setUploadError(null);
    const previewAttachment: UploadAttachment = { filename: file.name, ...(file.type ? { content_type: file.type } : {}) };
    const kind = getAttachmentPreviewKind(previewAttachment);
    setPreview({ attachment: previewAttachment, url: kind === "image" || kind === "video" || kind === "pdf" ? URL.createObjectURL(file) : null });
    setUploading(true);
    try {
      const reply = await uploadsApi.ingest(file);
      if (mounted.current) setPending((list) => [...list, normalizeUploadAttachment(file, reply)]);
    } catch (error) {
      if (mounted.current) setUploadError(errorText(error, t("attachments.uploadFailed")));
    } finally {
      if (mounted.current) {
        setUploading(false);
        setPreview(null);
      }
    }
  };

  const clearAttachments = () => {
    setPending([]);
    setPreview(null);
    setUploadError(null);
  };

  // --- sending, clearing, older history ---------------------------------------------------------------------

  const submit = () => {
    const text = draft.trim();
    if (!text || busyRef.current) return;
    const attachments = pending;
    clearAttachments();
    setDraft("");
    // The text area is disabled while the reply runs, which takes its focus without a blur event.
    setFocused(false);
    setScrollable(false);
    void sendTurn(text, composerContext, attachments);
  };

  const clearHistory = async () => {
    try {
      await chatApi.clearHistory();
    } catch (error) {
      console.error("Failed to clear chat history:", error);
      return;
    }
    if (!mounted.current) return;
    for (const follower of followers.current) follower.dispose();
    setMessages([welcome()]);
    setActive(null);
    setStepDraft(null);
    setLive(null);
    setComposerContext(null);
    setHasMore(false);
  };

  const loadOlder = async () => {
    const list = listRef.current;
    const first = messagesRef.current[0];
    if (!list || !hasMore || loadingMore || loading || !first || first.id === WELCOME_MESSAGE_ID) return;
    setLoadingMore(true);
    prepending.current = true;
    const oldHeight = list.scrollHeight;
    try {
      const page = readHistoryPage(await chatApi.getHistory({ limit: HISTORY_PAGE, beforeId: first.id }));
      if (!mounted.current) return;
      if (page.messages.length === 0) {
        setHasMore(false);
      } else {
        setMessages((current) => [...page.messages, ...current]);
        setHasMore(page.hasMore);
        requestAnimationFrame(() => {
          if (listRef.current) listRef.current.scrollTop = listRef.current.scrollHeight - oldHeight;
          prepending.current = false;
        });
        return;
      }
    } catch (error) {
      console.error("Failed to load more history:", error);
    } finally {
      if (mounted.current) setLoadingMore(false);
    }
    prepending.current = false;
  };

  // --- device-run watch -----------------------------------------------------------------------------------

  useEffect(() => {
    if (loading || activeTurnId) return;
    const waiting: string[] = [];
    const running = new Set<string>();
    for (const message of messages) {
      if (message.role !== "assistant" || !message.turn_id) continue;
      const statuses = deviceRunsOf(message.artifacts).map((r) => normalizeStatus(r.status));
      if (statuses.some((s) => WAITING_RUN.has(s)) && !waiting.includes(message.turn_id)) waiting.push(message.turn_id);
      if (statuses.some((s) => RUNNING_RUN.has(s))) running.add(message.turn_id);
    }
    if (waiting.length === 0) return;
    let stopped = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const pass = async () => {
      lastWatchPass.current = Date.now();
      for (const turnId of waiting) {
        let status = "";
        try {
          const reply = (await chatApi.getTurn(turnId)) as { status?: unknown } | null;
          status = normalizeStatus(reply?.status);
        } catch {
          continue;
        }
        if (stopped) return;
        if (status === "awaiting_input") {
          if (running.has(turnId) && Date.now() - lastAwaitingReload.current >= WATCH_PAUSE_MS) {
            lastAwaitingReload.current = Date.now();
            await loadHistory(false);
            return;
          }
        } else if (status) {
          if (!statusRef.current) setStatusText(t("resume.recovering"));
          await loadHistory(false);
          return;
        }
      }
      if (!stopped) timer = setTimeout(() => void pass(), WATCH_PAUSE_MS);
    };
    // Passes are always at least a pause apart, whatever the last pass saw: a reload restarts this watch,
    // and a run whose stored status never changes must not turn into a tight request loop.
    const wait = Math.max(0, lastWatchPass.current + WATCH_PAUSE_MS - Date.now());
    timer = setTimeout(() => void pass(), wait);
    return () => {
      stopped = true;
      clearTimeout(timer);
    };
  }, [messages, loading, activeTurnId, loadHistory, t]);

  // --- scrolling ------------------------------------------------------------------------------------------

  const scrollToBottom = useCallback(() => {
    const list = listRef.current;
    if (!list || prepending.current) return;
    if (!firstScrollDone.current) {
      // A hidden panel has no height yet: the first scroll waits until it has one.
      if (list.clientHeight === 0) return;
      firstScrollDone.current = true;
      list.scrollTop = list.scrollHeight;
      return;
    }
    list.scrollTo({ top: list.scrollHeight, behavior: "instant" });
  }, []);

  useLayoutEffect(() => {
    if (!loading) scrollToBottom();
  }, [loading, messages.length, statusText, live?.content, stepDraft?.content, stepDraft?.review?.nextAction, scrollToBottom]);

  useEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => {
      if (!firstScrollDone.current && !loading) scrollToBottom();
    });
    observer.observe(list);
    return () => observer.disconnect();
  }, [loading, scrollToBottom]);

  // --- view -----------------------------------------------------------------------------------------------

  useEffect(() => {
    if (!focused) return;
    const timer = setTimeout(() => setScrollable(true), SCROLL_ENABLE_MS);
    return () => clearTimeout(timer);
  }, [focused]);

  const contextTarget = (context: TaskAiContext | null | undefined) => [context?.task_title, context?.step_title].filter((v) => v && v.trim()).join(" · ");
  const composerTarget = composerContext && composerContext.source !== "today_starter" ? contextTarget(composerContext) : "";
  const showAttachmentArea = uploading || !!uploadError || !!uploadPreview || pending.length > 0;
  const spinnerLine = live ? (live.content ? t("streaming.replying") : (statusText ?? t("streaming.replying"))) : null;

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      submit();
    }
  };
  const onDragOver = (event: DragEvent<HTMLTextAreaElement>) => {
    if (event.dataTransfer.types.includes("Files")) {
      event.preventDefault();
      event.dataTransfer.dropEffect = "copy";
    }
  };
  const onDrop = (event: DragEvent<HTMLTextAreaElement>) => {
    const file = event.dataTransfer.files?.[0];
    if (!file) return;
    event.preventDefault();
    void uploadFile(file);
  };

  return (
    <section className="flex h-full min-h-0 flex-col text-ink" aria-label={t("composer.messageLabel")} data-testid="quick-chat-panel">
      {setup ? (
        <div className="flex justify-center px-3 pt-2">
          <AssistantSetupNotice missingFields={setup.missing} template={setup.template} />
        </div>
      ) : null}
      {/* Focusable, so the conversation scrolls by keyboard too. */}
      <div
        ref={listRef}
        role="region"
        tabIndex={0}
        aria-label={t("conversationLabel")}
        className="focus-mark min-h-0 flex-1 space-y-3 overflow-y-auto rounded-xl px-3 py-3"
        onScroll={(event) => {
          if (event.currentTarget.scrollTop === 0) void loadOlder();
        }}
        data-testid="chat-messages"
      >
        {loading ? (
          <div className="flex h-full items-center justify-center">
            <Spinner label={t("loading")} className="h-6 w-6 text-brand" />
          </div>
        ) : (
          <>
            {loadingMore ? <p className="text-center text-xs text-muted">{t("loadingMore")}</p> : null}
            {messages.map((message) => (
              <MessageBubble key={message.id} message={shown(message)} contextLabel={contextLabel(message.context)} />
            ))}
            {live ? (
              <div className="flex gap-2" data-testid="live-reply" data-delivery-status={live.deliveryStatus ?? ""}>
                <Avatar />
                <div className="min-w-0 max-w-[85%] space-y-2">
                  {live.context ? <ContextChip label={contextLabel(live.context)} /> : null}
                  <div className="rounded-2xl rounded-tl-sm bg-surface-strong px-3 py-2 shadow-sm">
                    {live.content ? <ChatMarkdown content={live.content} /> : null}
                    <p className="mt-1 flex items-center gap-2 text-xs text-muted" role="status">
                      <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
                      {spinnerLine}
                    </p>
                  </div>
                  {stepDraft ? stepDraftCard(stepDraft) : null}
                  <DeviceRunBlock runs={deviceRunsOf(live.artifacts)} />
                  <AttachmentList attachments={live.attachments} />
                </div>
              </div>
            ) : busy ? (
              <div className="flex gap-2">
                <Avatar />
                <div className="rounded-2xl rounded-tl-sm bg-surface-strong px-3 py-2 text-xs text-muted shadow-sm" role="status">
                  <span className="inline-flex items-center gap-2">
                    <Loader2 className="h-3.5 w-3.5 animate-spin" aria-hidden />
                    {statusText ?? t("thinking.default")}
                  </span>
                  {stepDraft ? stepDraftCard(stepDraft) : null}
                </div>
              </div>
            ) : null}
          </>
        )}
      </div>

      {composerTarget ? (
        <div className="mx-3 mb-1 flex items-center gap-2 rounded-lg bg-brand/10 px-2 py-1 text-xs">
          <span className="min-w-0 flex-1 truncate">{t("composer.chattingAbout", { target: composerTarget })}</span>
          <button
            type="button"
            className="shrink-0 rounded px-1.5 py-0.5 font-medium text-brand-deep hover:bg-brand/15"
            onClick={() => setComposerContext(null)}
          >
            {t("composer.clearContext")}
          </button>
        </div>
      ) : null}

      {showAttachmentArea ? (
        <div className="mx-3 mb-1 space-y-2 rounded-xl border border-line p-2" data-testid="chat-attachments">
          <div className="flex items-center gap-2 text-xs">
            {uploading ? (
              <span className="inline-flex flex-1 items-center gap-2 text-muted">
                <Spinner className="h-3 w-3" />
                {t("attachments.uploading")}
              </span>
            ) : (
              <span className="flex-1 text-danger" role={uploadError ? "alert" : undefined}>
                {uploadError}
              </span>
            )}
            <button
              type="button"
              title={t("attachments.clearTooltip")}
              className="rounded px-2 py-0.5 hover:bg-black/5 disabled:opacity-50"
              disabled={uploading}
              onClick={clearAttachments}
            >
              {t("attachments.clear")}
            </button>
          </div>
          <div className="flex gap-2 overflow-x-auto">
            {uploadPreview ? (
              <AttachmentPreviewCard
                attachment={uploadPreview.attachment}
                overrideUrl={uploadPreview.url}
                resolveUrl={false}
                statusText={t("attachments.uploading")}
                className="w-40 shrink-0"
              />
            ) : null}
            {pending.map((attachment, index) => {
              const key = attachmentStatusKey(attachment);
              return (
                <AttachmentPreviewCard
                  key={`${attachment.file_path ?? attachment.filename}-${index}`}
                  attachment={attachment}
                  statusText={t(`attachments.status.${key}`)}
                  statusClassName={key === "failed" ? "text-danger" : "text-muted"}
                  className="w-40 shrink-0"
                />
              );
            })}
          </div>
        </div>
      ) : null}

      <div className="flex items-end gap-1.5 border-t border-line px-2 py-2">
        {messages.length > 1 ? (
          <IconButton label={t("composer.clearHistory")} disabled={busy} onClick={() => void clearHistory()}>
            <Trash2 className="h-4 w-4" aria-hidden />
          </IconButton>
        ) : null}
        <textarea
          rows={1}
          value={draft}
          disabled={busy}
          aria-label={t("composer.messageLabel")}
          placeholder={composerTarget ? t("composer.placeholderWithTarget", { target: composerTarget }) : t("composer.placeholder")}
          className={cn(
            "min-w-0 flex-1 resize-none rounded-xl border border-line bg-field px-3 py-2 text-sm outline-none transition-[height] focus:border-brand disabled:opacity-60",
            focused && !busy ? "h-24" : "h-10",
            scrollable ? "overflow-y-auto" : "overflow-hidden",
          )}
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKeyDown}
          onFocus={() => setFocused(true)}
          onBlur={() => {
            setFocused(false);
            setScrollable(false);
          }}
          onDragOver={onDragOver}
          onDrop={onDrop}
        />
        <IconButton
          label={recording ? t("composer.stopVoice") : t("composer.voice")}
          disabled={busy}
          onClick={() => void (recording ? voice.stopRecording() : voice.startRecording())}
        >
          {recording ? <MicOff className="h-4 w-4" aria-hidden /> : <Mic className="h-4 w-4" aria-hidden />}
          {recording ? <VoiceIndicator active={voice.state.isSpeaking} /> : null}
        </IconButton>
        <IconButton label={t("composer.attach")} disabled={busy || loading || uploading} onClick={() => fileInput.current?.click()}>
          <Paperclip className="h-4 w-4" aria-hidden />
        </IconButton>
        <input
          ref={fileInput}
          type="file"
          accept={ATTACHMENT_ACCEPT}
          className="hidden"
          data-testid="chat-file-input"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = "";
            void uploadFile(file);
          }}
        />
        <button
          type="button"
          aria-label={t("composer.send")}
          title={t("composer.send")}
          disabled={busy || !draft.trim()}
          onClick={submit}
          className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-brand text-on-brand disabled:opacity-50"
        >
          <SendHorizontal className="h-4 w-4" aria-hidden />
        </button>
      </div>
    </section>
  );

  // The welcome and a failure named by a code follow the interface language, which may arrive after the
  // panel mounts; the stored text of such a failure is the service's own.
  function shown(message: ChatMessage): ChatMessage {
    if (message.id === WELCOME_MESSAGE_ID) return { ...message, content: t("welcome") };
    const failure = message.error_code ? knownError(message.error_code) : undefined;
    return failure ? { ...message, content: failure } : message;
  }

  function contextLabel(context: TaskAiContext | undefined | null): string | null {
    if (!context) return null;
    const head = context.task_title?.trim() || (context.source === "today_starter" ? t("context.todayStarter") : t("context.generalConversation"));
    return [head, context.step_title?.trim()].filter(Boolean).join(" · ");
  }

  function stepDraftCard(preview: StepDraftPreview) {
    const attempt = preview.attemptKind === "content" ? "content" : preview.attemptKind === "tool_batch" ? "toolBatch" : "other";
    const review = preview.review;
    const parts: string[] = [];
    const expectation = review?.expectationStatus;
    if (expectation && ["aligned", "partial", "mismatch", "unknown"].includes(expectation)) parts.push(t(`stepReview.expectationStatus.${expectation}`));
    const next = review?.nextAction;
    if (next && ["keep_current_step_open", "run_content_attempt", "mark_step_done", "replan", "fail_step"].includes(next))
      parts.push(t(`stepReview.nextAction.${next}`));
    return (
      <div className="mt-2 rounded-xl border border-dashed border-line bg-surface px-3 py-2 text-xs" data-testid="step-draft">
        <p className="font-medium">
          {t("stepDraft.label")}
          {preview.stepTitle ? ` · ${preview.stepTitle}` : ""}
        </p>
        <ChatMarkdown content={preview.content} />
        <p className="text-muted">{t(`stepDraft.attempt.${attempt}`)}</p>
        {parts.length ? <p className="text-muted">{parts.join(" · ")}</p> : null}
      </div>
    );
  }
}

function Avatar() {
  return (
    <span className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-brand/15 text-brand-deep" aria-hidden>
      <Bot className="h-4 w-4" />
    </span>
  );
}

function ContextChip({ label }: { label: string | null }) {
  if (!label) return null;
  return <span className="inline-block max-w-full truncate rounded-full bg-brand/10 px-2 py-0.5 text-[11px] text-brand-deep">{label}</span>;
}

function AttachmentList({ attachments }: { attachments: UploadAttachment[] | undefined }) {
  if (!attachments?.length) return null;
  return (
    <div className="flex flex-wrap gap-2">
      {attachments.map((attachment, index) => (
        <AttachmentPreviewCard key={`${attachment.file_path ?? attachment.filename}-${index}`} attachment={attachment} className="w-40" />
      ))}
    </div>
  );
}

const MessageBubble = memo(function MessageBubble({ message, contextLabel }: { message: ChatMessage; contextLabel: string | null }) {
  if (message.role === "user") {
    return (
      <div className="flex flex-col items-end gap-1" data-testid="chat-message" data-role="user">
        <ContextChip label={contextLabel} />
        <div className="max-w-[85%] whitespace-pre-wrap break-words rounded-2xl rounded-tr-sm bg-brand px-3 py-2 text-sm text-on-brand">{message.content}</div>
        <AttachmentList attachments={message.attachments} />
      </div>
    );
  }
  return (
    <div className="flex gap-2" data-testid="chat-message" data-role="assistant" data-delivery-status={message.delivery_status ?? ""}>
      <Avatar />
      <div className="min-w-0 max-w-[85%] space-y-2">
        <ContextChip label={contextLabel} />
        <div className="rounded-2xl rounded-tl-sm bg-surface-strong px-3 py-2 shadow-sm">
          <ChatMarkdown content={message.content} />
        </div>
        <DeviceRunBlock runs={deviceRunsOf(message.artifacts)} />
        <AttachmentList attachments={message.attachments} />
      </div>
    </div>
  );
});

function IconButton({ label, disabled, onClick, children }: { label: string; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
      className="relative flex h-10 w-10 shrink-0 items-center justify-center rounded-xl text-muted hover:bg-black/5 disabled:opacity-50 dark:hover:bg-white/10"
    >
      {children}
    </button>
  );
}
