"use client";

import type { AiResponseMeta, PendingAction, TaskAiContext } from "@/lib/ai-helper/types";

export type ChatTabProps = {
  pendingAction: PendingAction | null;
  clearComposerContextToken: number;
  onPendingActionConsumed: () => void;
  onAIResponse?: (content: string, context: TaskAiContext | null, meta: AiResponseMeta) => void;
};

// The chat panel's place in the helper dialog.
export function ChatTab(props: ChatTabProps) {
  void props;
  return <div className="min-h-64" data-testid="ai-helper-chat" />;
}
