// The chat panel's records and the pure rules that shape them: ids, history reading, artifacts, tool
// labels, status and error texts.
import { readMessageAttachment, type UploadAttachment } from "@/components/attachments/upload-attachment";
import type { TaskAiContext } from "@/lib/ai-helper/types";
import type { ChatDraft, ChatThink } from "@/lib/api/streams";

export type ChatRole = "user" | "assistant";

export type ChatArtifact = Record<string, unknown>;

export type DeviceRunArtifact = {
  artifact_type: "device_run";
  run_id?: string;
  device_id?: string;
  tool?: string;
  title?: string;
  summary?: string;
  status?: string;
  approval?: { summary?: string } | null;
  stdout?: string | null;
  stderr?: string | null;
  error_message?: string | null;
};

export type ChatMessage = {
  id: string;
  role: ChatRole;
  content: string;
  turn_id?: string;
  delivery_status?: string;
  created_at?: string;
  updated_at?: string;
  finalized_at?: string;
  context?: TaskAiContext;
  attachments?: UploadAttachment[];
  artifacts?: ChatArtifact[];
  // a failure the interface words itself (see CHAT_ERROR_KEYS)
  error_code?: string;
  // a prompt that never reached the service: the bubble says why, and says it at once to a screen reader
  send_failed?: boolean;
};

// Failures of a turn that the service names by a code: the catalog key of the text the user reads.
export const CHAT_ERROR_KEYS: Readonly<Record<string, string>> = { assistant_unreachable: "error.assistantUnreachable" };

export type LiveChatReply = {
  content: string;
  context: TaskAiContext | null;
  attachments: UploadAttachment[];
  artifacts: ChatArtifact[];
  turnId: string | null;
  assistantMessageId: string | null;
  deliveryStatus: string | null;
  stepComplete: boolean | null;
};

export type ActiveChatTurn = {
  turnId: string;
  context: TaskAiContext | null;
  userMessage: string;
  startedAt: number;
  content: string;
  assistantMessageId: string | null;
  assistantAttachments: UploadAttachment[];
  assistantArtifacts: ChatArtifact[];
  deliveryStatus: string | null;
  stepComplete: boolean | null;
};

// A step's draft as the stream sent it, with the review the stream sent for that step.
export type StepReview = ChatThink;
export type StepDraftPreview = ChatDraft & { review: StepReview | null };

export const WELCOME_MESSAGE_ID = "welcome-message";
export const TERMINAL_STATUSES = new Set(["completed", "failed", "canceled"]);
const UNFINISHED_STATUSES = new Set(["queued", "streaming"]);

type Obj = Record<string, unknown>;
const isObject = (value: unknown): value is Obj => typeof value === "object" && value !== null && !Array.isArray(value);
const optText = (value: unknown) => (typeof value === "string" ? value : undefined);

export const normalizeStatus = (value: unknown) => (typeof value === "string" ? value.trim().toLowerCase() : "");
export const isUnfinishedStatus = (value: unknown) => UNFINISHED_STATUSES.has(normalizeStatus(value));

// One counter for the whole page, so ids made in the same millisecond still differ.
let localIdCounter = 0;
export function makeLocalId(prefix = "local-chat-message", now: number = Date.now()): string {
  localIdCounter += 1;
  return [prefix, now, localIdCounter].join("-");
}

export function readContext(value: unknown): TaskAiContext | undefined {
  return isObject(value) ? (value as TaskAiContext) : undefined;
}

// A history record as the panel keeps it; anything malformed is dropped.
export function readHistoryMessage(value: unknown): ChatMessage | null {
  if (!isObject(value)) return null;
  const role = value.role === "user" || value.role === "assistant" ? value.role : null;
  if (!role) return null;
  const createdAt = optText(value.created_at);
  const id = optText(value.id) || `history-message-${createdAt ?? ""}-${role}`;
  const message: ChatMessage = { id, role, content: optText(value.content) ?? "" };
  for (const key of ["turn_id", "delivery_status", "updated_at", "finalized_at", "error_code"] as const) {
    const text = optText(value[key]);
    if (text !== undefined) message[key] = text;
  }
  if (createdAt !== undefined) message.created_at = createdAt;
  const context = readContext(value.context);
  if (context) message.context = context;
  if (Array.isArray(value.attachments)) {
    const list = value.attachments.map(readMessageAttachment).filter((a): a is UploadAttachment => a !== null);
    if (list.length) message.attachments = list;
  }
  if (Array.isArray(value.artifacts)) {
    const list = value.artifacts.filter(isObject);
    if (list.length) message.artifacts = list;
  }
  return message;
}

const timeOf = (text: string | undefined) => {
  const ms = text ? Date.parse(text) : Number.NaN;
  return Number.isFinite(ms) ? ms : null;
};

// Finds the newest unfinished assistant reply and takes it out of the list as the turn to resume.
export function extractActiveTurn(messages: ChatMessage[], now: number = Date.now()): { messages: ChatMessage[]; active: ActiveChatTurn | null } {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const message = messages[i];
    if (message.role !== "assistant" || !message.turn_id || !isUnfinishedStatus(message.delivery_status)) continue;
    let user: ChatMessage | undefined;
    for (let j = i - 1; j >= 0; j -= 1) {
      if (messages[j].role === "user") {
        user = messages[j];
        break;
      }
    }
    const active: ActiveChatTurn = {
      turnId: message.turn_id,
      context: message.context ?? user?.context ?? null,
      userMessage: user?.content ?? "",
      startedAt: timeOf(user?.created_at) ?? timeOf(message.created_at) ?? now,
      content: message.content,
      assistantMessageId: message.id,
      assistantAttachments: message.attachments ?? [],
      assistantArtifacts: message.artifacts ?? [],
      deliveryStatus: message.delivery_status ?? null,
      stepComplete: null,
    };
    return { messages: [...messages.slice(0, i), ...messages.slice(i + 1)], active };
  }
  return { messages, active: null };
}

export function liveReplyOf(turn: ActiveChatTurn): LiveChatReply {
  return {
    content: turn.content,
    context: turn.context,
    attachments: turn.assistantAttachments,
    artifacts: turn.assistantArtifacts,
    turnId: turn.turnId,
    assistantMessageId: turn.assistantMessageId,
    deliveryStatus: turn.deliveryStatus,
    stepComplete: turn.stepComplete,
  };
}

// The newest message with a context decides; only a Today starter context survives a reload.
export function restoreComposerContext(messages: ChatMessage[]): TaskAiContext | null {
  for (let i = messages.length - 1; i >= 0; i -= 1) {
    const context = messages[i].context;
    if (context) return context.source === "today_starter" ? context : null;
  }
  return null;
}

export function addAttachment(list: UploadAttachment[], attachment: UploadAttachment): UploadAttachment[] {
  const present = list.some((a) => a.file_path === attachment.file_path && a.filename === attachment.filename);
  return present ? list : [...list, attachment];
}

// An "attachment" artifact counts only with a filename and a file path.
export function artifactAttachment(artifact: ChatArtifact): UploadAttachment | null {
  if (artifact.artifact_type !== "attachment" || !isObject(artifact.attachment)) return null;
  const attachment = artifact.attachment;
  if (typeof attachment.filename !== "string" || !attachment.filename) return null;
  if (typeof attachment.file_path !== "string" || !attachment.file_path) return null;
  return attachment as UploadAttachment;
}

// A device run replaces the one with the same run_id; otherwise it is added unless an identical one is there.
export function upsertDeviceRun(artifacts: ChatArtifact[], run: ChatArtifact): ChatArtifact[] {
  const runId = run.run_id;
  if (typeof runId === "string" && runId) {
    const index = artifacts.findIndex((a) => a.artifact_type === "device_run" && a.run_id === runId);
    if (index >= 0) return artifacts.map((a, i) => (i === index ? run : a));
  }
  const text = JSON.stringify(run);
  return artifacts.some((a) => JSON.stringify(a) === text) ? artifacts : [...artifacts, run];
}

export function deviceRunsOf(artifacts: ChatArtifact[] | undefined): DeviceRunArtifact[] {
  return (artifacts ?? []).filter((a) => a.artifact_type === "device_run") as DeviceRunArtifact[];
}

// A trailing trace-id note is the service's, not the user's; the prefix is put on once.
export function errorText(message: string, prefix: string, unknown: string): string {
  if (!message) return prefix + unknown;
  const stripped = message.replace(/ \(trace_id=[^)]*\)\s*$/i, "");
  return stripped.startsWith(prefix) ? stripped : prefix + stripped;
}

// Tool names the catalog does not know read as their words.
export function fallbackToolLabel(name: string): string {
  const rest = name.replace(/^vantel_/, "").replace("artifact_store", "artifact store");
  return rest.split("_").filter(Boolean).join(" ");
}

export const KNOWN_PHASES = [
  "loading_history",
  "starting",
  "building_context",
  "submitting_task",
  "retrieving_context",
  "planning",
  "step_running",
  "running",
  "tool_batch_running",
  "tool_running",
  "content_attempt_requested",
  "content_attempt_running",
  "replanning",
  "retrying",
  "routing",
  "response",
  "done",
  "tool_failed_observed",
  "step_think_pending",
  "step_think_continue",
  "step_think_preserved_effect",
  "max_steps_exceeded",
  "resumed",
  "rejected",
  "failed",
] as const;

// Phases after which the current step's draft is no longer the point.
export const DRAFT_CLEARING_PHASES = new Set(["response", "done", "replanning", "step_think_preserved_effect", "max_steps_exceeded", "rejected", "failed"]);

export type StatusTexts = {
  phase: (phase: string) => string | null;
  toolLabel: (tool: string) => string;
  toolFailed: (label: string) => string;
  toolRunning: (label: string) => string;
};

// The status line for a phase; undefined leaves the line as it is.
export function statusTextFor(
  phase: string,
  details: { title?: unknown; tool?: unknown } | undefined,
  replyHasContent: boolean,
  texts: StatusTexts,
): string | undefined {
  if (phase === "done" && replyHasContent) return undefined;
  const tool = typeof details?.tool === "string" && details.tool.trim() ? details.tool : null;
  if (phase === "tool_failed_observed" && tool) return texts.toolFailed(texts.toolLabel(tool));
  const base = (KNOWN_PHASES as readonly string[]).includes(phase) ? (texts.phase(phase) ?? "") : phase;
  const title = typeof details?.title === "string" && details.title.trim() ? details.title : null;
  if (title) return `${base} ${title}`;
  if (phase === "tool_running" && tool) return texts.toolRunning(texts.toolLabel(tool));
  return base || `${phase}...`;
}

export function sameContext(a: unknown, b: unknown): boolean {
  return JSON.stringify(a ?? null) === JSON.stringify(b ?? null);
}

export type TurnLookup = { chatId?: string; userMessageId?: string; assistantMessageId?: string };

const LOOKUP_ATTEMPTS = 4;
const LOOKUP_WINDOW_MS = 120_000;
const LOOKUP_STEP_MS = 150;

// Finds the ids the service gave the two messages of a finished turn; null when every request failed.
export async function lookupTurnMessages(
  getHistory: () => Promise<unknown>,
  sent: { text: string; context: unknown; content: string; startedAt: number },
  sleep: (ms: number) => Promise<void> = (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
): Promise<TurnLookup | null> {
  const found: TurnLookup = {};
  let answered = false;
  for (let attempt = 1; attempt <= LOOKUP_ATTEMPTS; attempt += 1) {
    try {
      const reply = await getHistory();
      answered = true;
      const page = isObject(reply) ? reply : {};
      if (typeof page.chat_id === "string") found.chatId = page.chat_id;
      const messages = (Array.isArray(page.messages) ? page.messages : []).map(readHistoryMessage).filter((m): m is ChatMessage => m !== null);
      const kept = messages.filter((m) => {
        const at = timeOf(m.created_at);
        return at === null || at >= sent.startedAt - LOOKUP_WINDOW_MS;
      });
      for (let i = kept.length - 1; i >= 0; i -= 1) {
        const m = kept[i];
        if (m.role === "user" && m.content === sent.text && sameContext(m.context, sent.context)) {
          found.userMessageId = m.id;
          break;
        }
      }
      for (let i = kept.length - 1; i >= 0; i -= 1) {
        if (kept[i].role === "assistant" && kept[i].content === sent.content) {
          found.assistantMessageId = kept[i].id;
          break;
        }
      }
    } catch {
      // the next attempt asks again
    }
    if (found.userMessageId && found.assistantMessageId) break;
    if (attempt < LOOKUP_ATTEMPTS) await sleep(LOOKUP_STEP_MS * attempt);
  }
  return answered ? found : null;
}
