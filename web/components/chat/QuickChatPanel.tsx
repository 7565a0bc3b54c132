"use client";

// The chat panel: one conversation (chat-conversation.ts) kept by its history, its turns, the composer's
// attachments, the watch over device runs and the scrolling, each in its own hook.
import { Mic, MicOff, Paperclip, SendHorizontal, Trash2 } from "lucide-react";
import { useTranslations } from "next-intl";
import { type DragEvent, type KeyboardEvent, useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import { ATTACHMENT_ACCEPT } from "@/components/attachments/upload-attachment";
import { AssistantSetupNotice } from "@/components/chat/AssistantSetupNotice";
import { AttachmentArea, IconButton, LiveReply, MessageBubble, ThinkingBubble } from "@/components/chat/ChatBubbles";
import { conversationReducer, initialConversation } from "@/components/chat/chat-conversation";
import { type ActiveChatTurn, type ChatMessage, restoreComposerContext, WELCOME_MESSAGE_ID } from "@/components/chat/chat-model";
import { useChatAttachments } from "@/components/chat/useChatAttachments";
import { useChatHistory } from "@/components/chat/useChatHistory";
import { useChatTurns } from "@/components/chat/useChatTurns";
import { useDeviceRunWatch } from "@/components/chat/useDeviceRunWatch";
import { useStickToBottom } from "@/components/chat/useStickToBottom";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { VoiceIndicator } from "@/components/voice/VoiceIndicator";
import type { AiResponseMeta, PendingAction, TaskAiContext } from "@/lib/ai-helper/types";
import { usePress } from "@/lib/requests/press";
import { settingsApi } from "@/lib/api/endpoints";
import { applyTranscript } from "@/lib/voice/transcript";
import { useVADSTTController } from "@/lib/voice/useVADSTTController";

export type QuickChatPanelProps = {
  pendingAction?: PendingAction | null;
  clearComposerContextToken?: number;
  onPendingActionConsumed?: () => void;
  onAIResponse?: (content: string, context: TaskAiContext | null, meta: AiResponseMeta) => void;
};

type SetupStatus = { missing: string[]; template: string } | null;

const SCROLL_ENABLE_MS = 150;

export function QuickChatPanel({ pendingAction = null, clearComposerContextToken = 0, onPendingActionConsumed, onAIResponse }: QuickChatPanelProps) {
  const t = useTranslations("ChatPanel");
  const [state, dispatch] = useReducer(conversationReducer, initialConversation);
  const { messages, live, stepDraft, statusText, loading, hasMore, loadingMore, activeTurnId } = state;
  const [draft, setDraft] = useState("");
  const [composerContext, setComposerContext] = useState<TaskAiContext | null>(null);
  const [setup, setSetup] = useState<SetupStatus>(null);
  const [focused, setFocused] = useState(false);
  const [scrollable, setScrollable] = useState(false);
  const fileInput = useRef<HTMLInputElement>(null);

  // The first load's unfinished turn is resumed by the turns hook, which is made after the history's.
  const resumeRef = useRef<(turn: ActiveChatTurn) => void>(() => undefined);
  const history = useChatHistory(dispatch, {
    // A context handed over while the history was loading is the newer one.
    onFirstLoad: (loaded: ChatMessage[]) => setComposerContext((current) => current ?? restoreComposerContext(loaded)),
    onActiveTurn: (turn) => resumeRef.current(turn),
  });
  const restoreDraft = useCallback((text: string) => setDraft((current) => current || text), []);
  const turns = useChatTurns({ dispatch, reload: history.reload, historySettled: history.settled, restoreDraft, onAIResponse });
  const { busy, busyRef } = turns;
  useLayoutEffect(() => {
    resumeRef.current = (turn) => void turns.resume(turn);
  });
  const attachments = useChatAttachments();
  useDeviceRunWatch({ messages, paused: loading || !!activeTurnId, reload: history.reload, dispatch });
  const { listRef, keepPlace } = useStickToBottom(!loading, [messages.length, statusText, live?.content, stepDraft?.content, stepDraft?.review?.nextAction]);

  useEffect(() => {
    let current = true;
    settingsApi
      .getPersonalization()
      .then((settings) => {
        if (!current || !settings || settings.setup_completed !== false) return;
        const missing = Array.isArray(settings.missing_core_fields) ? settings.missing_core_fields.filter((f): f is string => typeof f === "string") : [];
        setSetup({ missing, template: typeof settings.suggested_template === "string" ? settings.suggested_template : "" });
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, []);

  // --- composer context and pending actions ---------------------------------------------------------------

  const firstToken = useRef(clearComposerContextToken);
  useEffect(() => {
    if (firstToken.current === clearComposerContextToken) return;
    firstToken.current = clearComposerContextToken;
    setComposerContext(null);
  }, [clearComposerContextToken]);

  // A pending action is handed over once: after one is taken, the next is taken only once the property
  // was empty in between (the host empties it when told the action was consumed).
  const pendingTaken = useRef(false);
  const { send } = turns;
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
      if (!busyRef.current) void send(pendingAction.prompt, context, []);
    } else {
      // eslint-disable-next-line react-hooks/set-state-in-effect -- a pending action is handed over by the host once
      setDraft(pendingAction.prompt);
    }
    onPendingActionConsumed?.();
  }, [pendingAction, onPendingActionConsumed, send, busyRef]);

  const voice = useVADSTTController({
    onTranscription: (result) => {
      if (result.is_final) setDraft((current) => applyTranscript(current, result.text, { separator: "\n" }));
    },
    onError: (text) => console.error("Voice input error:", text),
  });
  const recording = voice.state.isRecording;

  // --- sending, clearing, older history ---------------------------------------------------------------------

  // Send, by its button or by Enter in the composer: one press per turn, busy until the turn's end has
  // been drawn. A turn the history brought back keeps the text where it is (it is not sent behind it).
  const sendPress = usePress(async () => {
    const text = draft.trim();
    if (!text || busyRef.current) return;
    const sent = attachments.pending;
    attachments.clear();
    setDraft("");
    // The text area is disabled while the reply runs, which takes its focus without a blur event.
    setFocused(false);
    setScrollable(false);
    await send(text, composerContext, sent);
  });

  const clearHistory = usePress(async () => {
    if (!(await history.clear())) return;
    turns.disposeAll();
    setComposerContext(null);
  });

  const loadOlder = () => void history.loadOlder({ first: messages[0], hasMore, busy: loadingMore || loading, keepPlace });

  const uploadFile = (file: File | undefined) => void attachments.upload(file, busyRef.current || loading);

  // --- view -----------------------------------------------------------------------------------------------

  useEffect(() => {
    if (!focused) return;
    const timer = setTimeout(() => setScrollable(true), SCROLL_ENABLE_MS);
    return () => clearTimeout(timer);
  }, [focused]);

  const contextTarget = (context: TaskAiContext | null | undefined) => [context?.task_title, context?.step_title].filter((v) => v && v.trim()).join(" · ");
  const composerTarget = composerContext && composerContext.source !== "today_starter" ? contextTarget(composerContext) : "";
  const spinnerLine = live ? (live.content ? t("streaming.replying") : (statusText ?? t("streaming.replying"))) : null;

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
      event.preventDefault();
      // A held Enter's repeats send nothing.
      if (!event.repeat) void sendPress.run();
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
    uploadFile(file);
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
          if (event.currentTarget.scrollTop === 0) loadOlder();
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
              <LiveReply live={live} stepDraft={stepDraft} spinnerLine={spinnerLine} contextLabel={contextLabel(live.context)} />
            ) : busy ? (
              <ThinkingBubble text={statusText ?? t("thinking.default")} stepDraft={stepDraft} />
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

      {attachments.shown ? (
        <AttachmentArea
          pending={attachments.pending}
          preview={attachments.preview}
          error={attachments.error}
          uploading={attachments.uploading}
          onClear={attachments.clear}
        />
      ) : null}

      <div className="flex items-end gap-1.5 border-t border-line px-2 py-2">
        {messages.length > 1 ? (
          <IconButton label={t("composer.clearHistory")} disabled={busy} {...clearHistory.press()}>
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
        <IconButton label={t("composer.attach")} disabled={busy || loading || attachments.uploading} onClick={() => fileInput.current?.click()}>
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
            uploadFile(file);
          }}
        />
        <button
          type="button"
          aria-label={t("composer.send")}
          title={t("composer.send")}
          // While its own turn runs it stays, busy (aria-disabled), so it keeps its focus.
          disabled={!sendPress.pending && (busy || !draft.trim())}
          {...sendPress.press()}
          className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl bg-brand text-on-brand disabled:opacity-50 aria-disabled:opacity-50"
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
    const failure = message.error_code ? turns.knownError(message.error_code) : undefined;
    return failure ? { ...message, content: failure } : message;
  }

  function contextLabel(context: TaskAiContext | undefined | null): string | null {
    if (!context) return null;
    const head = context.task_title?.trim() || (context.source === "today_starter" ? t("context.todayStarter") : t("context.generalConversation"));
    return [head, context.step_title?.trim()].filter(Boolean).join(" · ");
  }
}
