"use client";

import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { CaptureTab } from "@/components/ai-helper/CaptureTab";
import { ChatTab } from "@/components/ai-helper/ChatTab";
import { TimerTab } from "@/components/ai-helper/TimerTab";
import { VoiceButton } from "@/components/ai-helper/VoiceButton";
import { cn } from "@/components/ui/cn";
import { useReturnFocus } from "@/components/ui/dialog-focus";
import { useTabList } from "@/components/ui/tab-list";
import { redirectToLoginOnce } from "@/lib/api/client";
import { applyTranscript } from "@/lib/voice/transcript";
import { useVADSTTController } from "@/lib/voice/useVADSTTController";
import { AI_HELPER_TABS, type AiHelperTab, type AiResponseMeta, type PendingAction, type TaskAiContext } from "@/lib/ai-helper/types";

type Props = {
  open: boolean;
  activeTab: AiHelperTab;
  onClose: () => void;
  onTabChange: (tab: AiHelperTab) => void;
  pendingAction: PendingAction | null;
  clearComposerContextToken?: number;
  onPendingActionConsumed: () => void;
  onAIResponse?: (content: string, context: TaskAiContext | null, meta: AiResponseMeta) => void;
};

export function AiHelperModal({
  open,
  activeTab,
  onClose,
  onTabChange,
  pendingAction,
  clearComposerContextToken = 0,
  onPendingActionConsumed,
  onAIResponse,
}: Props) {
  const t = useTranslations("AiHelperModal");
  const [captureText, setCaptureText] = useState("");
  const [captureKey, setCaptureKey] = useState(0);

  // Closing resets the capture tab.
  const [wasOpen, setWasOpen] = useState(open);
  if (wasOpen !== open) {
    setWasOpen(open);
    if (!open) {
      setCaptureText("");
      setCaptureKey((k) => k + 1);
    }
  }

  // Dictation goes into the capture text only while the capture tab is shown.
  const captureShown = useRef(false);
  const loginRedirected = useRef(false);
  useEffect(() => {
    captureShown.current = open && activeTab === "capture";
  }, [open, activeTab]);
  const voice = useVADSTTController({
    onTranscription: (result) => {
      if (captureShown.current && result.text.trim()) setCaptureText((text) => applyTranscript(text, result.text, { separator: "\n" }));
    },
    onError: (text) => {
      console.error("Voice input error:", text);
      if (text.startsWith("401") && !loginRedirected.current) {
        loginRedirected.current = true;
        redirectToLoginOnce();
      }
    },
  });
  const { connect, disconnect, stopRecording } = voice;
  useEffect(() => {
    if (!open) return;
    connect();
    return () => {
      stopRecording();
      disconnect();
    };
  }, [open, connect, disconnect, stopRecording]);

  // The chat panel lives in a node of its own that is moved into the dialog while it is open and parked
  // outside the document while it is closed, so the conversation survives closing without the closed
  // dialog staying in the page.
  const [chatHost] = useState(() => (typeof document === "undefined" ? null : document.createElement("div")));
  const attachChat = useCallback(
    (slot: HTMLDivElement | null) => {
      if (slot && chatHost) slot.appendChild(chatHost);
    },
    [chatHost],
  );
  const returnFocus = useReturnFocus();
  const tabs = useTabList({ tabs: AI_HELPER_TABS, value: activeTab, onSelect: onTabChange });

  return (
    <>
      {chatHost
        ? createPortal(
            <ChatTab
              pendingAction={pendingAction}
              clearComposerContextToken={clearComposerContextToken}
              onPendingActionConsumed={onPendingActionConsumed}
              onAIResponse={onAIResponse}
            />,
            chatHost,
          )
        : null}
      <Dialog.Root open={open} onOpenChange={(next) => (next ? undefined : onClose())}>
        <Dialog.Portal>
          <Dialog.Overlay className="fixed inset-0 z-50 flex items-end justify-center bg-black/40 backdrop-blur-sm sm:items-center sm:p-6">
            <Dialog.Content
              aria-modal="true"
              aria-label={t("title")}
              aria-describedby={undefined}
              {...returnFocus}
              className="flex max-h-[92vh] w-full flex-col overflow-hidden rounded-t-3xl border border-line bg-surface-strong shadow-2xl outline-none sm:max-w-2xl sm:rounded-3xl"
            >
              <div className="flex items-center gap-2 border-b border-line px-4 pb-2 pt-4 sm:px-6">
                <div {...tabs.list} aria-label={t("title")} className="flex min-w-0 flex-1 flex-wrap gap-1">
                  {AI_HELPER_TABS.map((tab) => (
                    <button
                      key={tab}
                      {...tabs.tab(tab)}
                      className={cn(
                        "rounded-full px-3 py-2 text-sm font-medium transition focus-visible:ring-2 focus-visible:ring-brand focus-visible:outline-none sm:px-4",
                        activeTab === tab ? "bg-brand text-on-brand" : "text-muted hover:bg-black/5 hover:text-ink",
                      )}
                    >
                      {t(`tabs.${tab}`)}
                    </button>
                  ))}
                </div>
                <Dialog.Close aria-label={t("close")} className="shrink-0 rounded-full p-2 text-muted hover:bg-black/5 hover:text-ink">
                  <X className="h-5 w-5" aria-hidden />
                </Dialog.Close>
              </div>
              <div className="min-h-0 flex-1 overflow-y-auto p-4 sm:p-6">
                <div {...tabs.panel("chat")} ref={attachChat} />
                <div {...tabs.panel("capture")}>
                  <CaptureTab
                    key={captureKey}
                    active={open && activeTab === "capture"}
                    text={captureText}
                    onTextChange={setCaptureText}
                    onSaved={onClose}
                    voiceControl={
                      <VoiceButton
                        recording={voice.state.isRecording}
                        speaking={voice.state.isSpeaking}
                        startLabel={t("capture.voiceStart")}
                        stopLabel={t("capture.voiceStop")}
                        onToggle={() => (voice.state.isRecording ? voice.stopRecording() : void voice.startRecording())}
                      />
                    }
                  />
                </div>
                <div {...tabs.panel("timer")}>
                  <TimerTab onDone={onClose} />
                </div>
              </div>
            </Dialog.Content>
          </Dialog.Overlay>
        </Dialog.Portal>
      </Dialog.Root>
    </>
  );
}
