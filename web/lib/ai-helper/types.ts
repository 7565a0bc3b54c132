// Records by which a page hands the AI helper a request about a task. The context travels to the service
// as the context of a chat turn and comes back with the chat history, so its keys are snake_case.

export type AiHelperTab = "chat" | "capture" | "timer";

export const AI_HELPER_TABS: readonly AiHelperTab[] = ["chat", "capture", "timer"];

export type TaskAiContext = {
  source?: string;
  task_id?: string;
  task_title?: string;
  step_id?: string;
  step_title?: string;
  action?: string;
  action_label?: string;
  task_description?: string;
};

export type PendingAction = {
  context: TaskAiContext | null;
  prompt: string;
  // true sends the prompt at once; false only places it in the chat input.
  autoSubmit: boolean;
};

// What the chat panel reports after each finished assistant reply.
export type AiResponseMeta = {
  hasTaskMutation: boolean;
  mutationTools: string[];
  assistantMessageId?: string;
  chatId?: string;
  userMessageId?: string;
};
