import { API_BASE_URL } from "@/lib/api/base-url";

export type StreamOptions = { after_seq?: number; attempt_id?: string; signal?: AbortSignal };

export type ChatSnapshot = {
  content: string;
  deliveryStatus?: string;
  artifacts?: unknown[];
  assistantMessageId?: string;
  finalizedAt: string | null;
  stepComplete: boolean | null;
};

export type ChatStatusDetails = {
  stepId?: unknown;
  title?: unknown;
  tool?: unknown;
  reason?: unknown;
  attemptKind?: unknown;
  expectationStatus?: unknown;
  retryCount?: number;
  maxGroundingRewritesPerStep?: number;
  retryable?: boolean;
  maxTotalSteps?: number;
};

export type ChatDraft = { stepId?: string; stepTitle?: string; attemptKind?: string; content: string };
export type ChatThink = {
  stepId?: string;
  observedResult?: string;
  expectationStatus?: string;
  nextAction?: string;
  reason?: string;
  continuationGuidance?: string;
};

export type ChatStreamHandlers = {
  onEventId?: (id: string) => void;
  onMeta?: (data: Record<string, unknown>, info: { routingInfo: unknown; traceId: unknown }) => void;
  onStatus?: (phase: string, details?: ChatStatusDetails) => void;
  onSnapshot?: (snapshot: ChatSnapshot) => void;
  onSuspend?: (message: string, snapshotId: string) => void;
  onDraft?: (draft: ChatDraft) => void;
  onThink?: (review: ChatThink) => void;
  onChunk?: (content: string, info: { chunkIndex?: number }) => void;
  onFinal?: (answer: unknown) => void;
  onArtifact?: (artifact: Record<string, unknown>) => void;
  // code names a failure the interface words itself; detail is the technical reason, for the console
  onError?: (message: string, info?: { code?: string; detail?: string }) => void;
};

export type StreamEvent = { eventId: string | null; rawData: string; payload: Record<string, unknown> | null };

export type GenericStreamHandlers = {
  onEventId?: (id: string) => void;
  onEvent?: (event: StreamEvent) => void;
  onDone?: () => void;
  onError?: (message: string) => void;
};

type Frame = { id: string | undefined; data: string };
type Obj = Record<string, unknown>;

const isObject = (value: unknown): value is Obj => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === "string" ? value : undefined);
const num = (value: unknown) => (typeof value === "number" ? value : undefined);

export function streamQuery(opts: StreamOptions): string {
  const params = new URLSearchParams();
  if (typeof opts.after_seq === "number" && opts.after_seq >= 0) params.set("after_seq", String(opts.after_seq));
  const attempt = typeof opts.attempt_id === "string" ? opts.attempt_id.trim() : "";
  if (attempt) params.set("attempt_id", attempt);
  const q = params.toString();
  return q ? `?${q}` : "";
}

// Opens one stream; a refused request is reported through onError and gives null.
async function openStream(path: string, opts: StreamOptions, onError?: (message: string) => void): Promise<Response | null> {
  const response = await fetch(`${API_BASE_URL}/api/v1${path}${streamQuery(opts)}`, {
    credentials: "include",
    signal: opts.signal,
  });
  if (response.ok) return response;
  let body: Obj = {};
  try {
    const parsed: unknown = await response.json();
    if (isObject(parsed)) body = parsed;
  } catch {
    body = {};
  }
  const message =
    body.detail !== undefined && body.detail !== null
      ? String(body.detail)
      : body.message !== undefined && body.message !== null
        ? String(body.message)
        : `Request failed: ${response.status}`;
  onError?.(message);
  return null;
}

export function parseFrame(block: string): Frame | null {
  let id: string | undefined;
  const data: string[] = [];
  for (const line of block.split("\n")) {
    if (line === "" || line.startsWith(":")) continue;
    if (line.startsWith("id:")) id = line.slice(3).replace(/^ /, "");
    else if (line.startsWith("data:")) data.push(line.slice(5).replace(/^ /, ""));
  }
  if (data.length === 0) return null;
  return { id, data: data.join("\n").trim() };
}

// The frame's own id, else the payload's seq; an empty "id:" line means no id at all.
export function frameEventId(frame: Frame, payload: unknown): string | null {
  if (frame.id !== undefined) return frame.id || null;
  const seq = isObject(payload) ? payload.seq : undefined;
  if (typeof seq === "number" || typeof seq === "string") return String(seq) || null;
  return null;
}

// Reads frames from a body incrementally; onFrame returns true to stop reading.
async function readFrames(response: Response, onFrame: (frame: Frame) => boolean, onNoBody: () => void): Promise<void> {
  if (!response.body) {
    onNoBody();
    return;
  }
  const reader = response.body.getReader();
  const decoder = new TextDecoder("utf-8");
  let buffer = "";
  let stopped = false;
  try {
    while (!stopped) {
      const { done, value } = await reader.read();
      if (done) break;
      buffer += decoder.decode(value, { stream: true }).replace(/\r\n/g, "\n");
      let end = buffer.indexOf("\n\n");
      while (end >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const frame = parseFrame(block);
        if (frame && onFrame(frame)) {
          stopped = true;
          break;
        }
        end = buffer.indexOf("\n\n");
      }
    }
    // A partial frame left when the body ends is dropped.
    if (stopped) await reader.cancel().catch(() => undefined);
  } finally {
    reader.releaseLock();
  }
}

function snapshotOf(data: Obj): ChatSnapshot {
  const snapshot: ChatSnapshot = {
    content: text(data.content) ?? "",
    finalizedAt: text(data.finalized_at) ?? null,
    stepComplete: typeof data.step_complete === "boolean" ? data.step_complete : null,
  };
  if (text(data.delivery_status) !== undefined) snapshot.deliveryStatus = data.delivery_status as string;
  if (Array.isArray(data.artifacts)) snapshot.artifacts = data.artifacts;
  if (text(data.assistant_message_id) !== undefined) snapshot.assistantMessageId = data.assistant_message_id as string;
  return snapshot;
}

function pickTexts<K extends string>(data: Obj, mapping: Record<K, string>): Partial<Record<K, string>> {
  const out: Partial<Record<K, string>> = {};
  for (const [key, source] of Object.entries(mapping) as Array<[K, string]>) {
    const value = text(data[source]);
    if (value !== undefined) out[key] = value;
  }
  return out;
}

const present = (value: unknown) => value !== undefined && value !== null && value !== "";

function dispatchChatEvent(event: Obj, handlers: ChatStreamHandlers): void {
  const data = isObject(event.data) ? event.data : {};
  switch (event.type) {
    case "meta":
      handlers.onMeta?.(isObject(event.data) ? event.data : {}, { routingInfo: event.routing_info, traceId: event.trace_id });
      break;
    case "task_running":
      handlers.onStatus?.("starting");
      break;
    case "snapshot":
      handlers.onSnapshot?.(snapshotOf(data));
      break;
    case "status": {
      if (!present(data.phase)) break;
      const suspendMessage = data.suspend_message;
      if (data.phase === "suspended" && present(suspendMessage)) {
        handlers.onSuspend?.(String(suspendMessage), data.snapshot_id === undefined || data.snapshot_id === null ? "" : String(data.snapshot_id));
        break;
      }
      const details: ChatStatusDetails = {
        stepId: data.step_id,
        title: data.title,
        tool: data.tool,
        reason: data.reason,
        attemptKind: data.attempt_kind,
        expectationStatus: data.expectation_status,
      };
      if (num(data.retry_count) !== undefined) details.retryCount = data.retry_count as number;
      if (num(data.max_grounding_rewrites_per_step) !== undefined) {
        details.maxGroundingRewritesPerStep = data.max_grounding_rewrites_per_step as number;
      }
      if (typeof data.retryable === "boolean") details.retryable = data.retryable;
      if (num(data.max_total_steps) !== undefined) details.maxTotalSteps = data.max_total_steps as number;
      handlers.onStatus?.(String(data.phase), details);
      break;
    }
    case "draft":
      if (typeof data.content === "string" && data.content) {
        handlers.onDraft?.({
          ...pickTexts(data, { stepId: "step_id", stepTitle: "step_title", attemptKind: "attempt_kind" }),
          content: data.content,
        });
      }
      break;
    case "think":
      handlers.onThink?.(
        pickTexts(data, {
          stepId: "step_id",
          observedResult: "observed_result",
          expectationStatus: "expectation_status",
          nextAction: "next_action",
          reason: "reason",
          continuationGuidance: "continuation_guidance",
        }),
      );
      break;
    case "chunk":
      if (typeof data.content === "string" && data.content) {
        const info: { chunkIndex?: number } = {};
        if (num(data.chunk_index) !== undefined) info.chunkIndex = data.chunk_index as number;
        handlers.onChunk?.(data.content, info);
      }
      break;
    case "final":
      if (present(data.answer)) handlers.onFinal?.(data.answer);
      break;
    case "artifact":
      handlers.onArtifact?.(isObject(event.data) ? event.data : {});
      break;
    case "error": {
      if (!present(data.message)) break;
      const traceId = text(event.trace_id) ?? text(data.trace_id);
      handlers.onError?.(traceId !== undefined ? `${String(data.message)} (trace_id=${traceId})` : String(data.message), {
        code: text(data.code),
        detail: text(data.detail),
      });
      break;
    }
    case "task_failed":
      handlers.onError?.(text(data.error) ?? text(data.message) ?? "后台任务执行失败");
      break;
    default:
      break;
  }
}

// Reads one chat turn connection; answers whether "[DONE]" was seen.
export async function readChatTurnStream(response: Response, handlers: ChatStreamHandlers): Promise<boolean> {
  let sawDone = false;
  await readFrames(
    response,
    (frame) => {
      if (frame.data === "[DONE]") {
        sawDone = true;
        return true;
      }
      try {
        const event: unknown = JSON.parse(frame.data);
        const id = frameEventId(frame, event);
        if (id) handlers.onEventId?.(id);
        if (isObject(event)) dispatchChatEvent(event, handlers);
      } catch {
        // a malformed event or a failing handler costs only this frame
      }
      return false;
    },
    () => handlers.onError?.("No response body"),
  );
  return sawDone;
}

export async function readTaskEventStream(response: Response, handlers: GenericStreamHandlers): Promise<void> {
  let sawDone = false;
  let hadBody = true;
  await readFrames(
    response,
    (frame) => {
      if (frame.data === "[DONE]") {
        sawDone = true;
        handlers.onDone?.();
        return true;
      }
      let parsed: unknown = null;
      try {
        parsed = JSON.parse(frame.data);
      } catch {
        parsed = null;
      }
      const payload = isObject(parsed) ? parsed : null;
      const id = frameEventId(frame, payload);
      if (id) handlers.onEventId?.(id);
      handlers.onEvent?.({ eventId: id, rawData: frame.data, payload });
      return false;
    },
    () => {
      hadBody = false;
      handlers.onError?.("No response body");
    },
  );
  if (hadBody && !sawDone) handlers.onDone?.();
}

export async function streamTaskEvents(path: string, handlers: GenericStreamHandlers, opts: StreamOptions = {}): Promise<void> {
  const response = await openStream(path, opts, handlers.onError);
  if (response) await readTaskEventStream(response, handlers);
}

export const CHAT_STREAM_MAX_STALLS = 5;
export const CHAT_STREAM_STALL_PAUSE_MS = 250;

const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// Follows a chat turn across dropped connections, resuming after the last sequence number seen.
export async function streamChatTurn(path: string, handlers: ChatStreamHandlers, opts: StreamOptions = {}): Promise<void> {
  let lastSeq: number | null = typeof opts.after_seq === "number" && opts.after_seq >= 0 ? opts.after_seq : null;
  let lastEventId: string | null = lastSeq === null ? null : String(lastSeq);
  let stalls = 0;
  const tracked: ChatStreamHandlers = {
    ...handlers,
    onEventId: (id) => {
      lastEventId = id;
      handlers.onEventId?.(id);
    },
  };
  for (;;) {
    const connectionOpts: StreamOptions = { attempt_id: opts.attempt_id, signal: opts.signal };
    if (lastSeq !== null) connectionOpts.after_seq = lastSeq;
    const response = await openStream(path, connectionOpts, handlers.onError);
    if (!response) return;
    const sawDone = await readChatTurnStream(response, tracked);
    if (sawDone || opts.signal?.aborted) return;
    const next = lastEventId === null ? Number.NaN : Number.parseInt(lastEventId, 10);
    if (!Number.isFinite(next) || next < 0) return;
    if (lastSeq !== null && next <= lastSeq) {
      stalls += 1;
      if (stalls >= CHAT_STREAM_MAX_STALLS) {
        handlers.onError?.("Chat stream disconnected before completion");
        return;
      }
      await pause(CHAT_STREAM_STALL_PAUSE_MS);
    } else {
      stalls = 0;
    }
    lastSeq = next;
  }
}
