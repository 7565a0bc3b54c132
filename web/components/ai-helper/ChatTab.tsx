"use client";

import { QuickChatPanel } from "@/components/chat/QuickChatPanel";
import type { AiResponseMeta, PendingAction, TaskAiContext } from "@/lib/ai-helper/types";

export type ChatTabProps = {
  pendingAction: PendingAction | null;
  clearComposerContextToken: number;
  onPendingActionConsumed: () => void;
  onAIResponse?: (content: string, context: TaskAiContext | null, meta: AiResponseMeta) => void;
};

// The chat panel's place in the helper dialog: a fixed height, so the conversation scrolls inside it.
export function ChatTab(props: ChatTabProps) {
  return (
    <div className="-m-2 flex h-[min(72vh,680px)] flex-col sm:-m-3" data-testid="ai-helper-chat">
      <QuickChatPanel {...props} />
    </div>
  );
}
