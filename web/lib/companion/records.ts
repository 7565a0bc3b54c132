// Records of the companion: the session's server records, the feed entries and key moments the pages
// keep, and how a live note becomes a key moment.

export type CompanionMode = "interactive" | "record_only";

export type CompanionSession = {
  id: string;
  mode: CompanionMode;
  source_page: string;
  related_task_id: string | null;
  started_at: string | null;
  ended_at: string | null;
};

export type CompanionEvent = {
  id?: string;
  event_type: string;
  source: string;
  content: string;
  payload_json: Record<string, unknown> | null;
  created_at: string | null;
};

export type CompanionSummary = { summary_type: string; content: string; created_at?: string | null };

export type CompanionLinkedMessage = {
  link_id: string;
  chat_message_id: string | null;
  platform_message_id: string | null;
  relation_type: string;
  linked_at: string | null;
  is_resolved?: boolean;
  message: { role: string; content: string } | null;
};

export type CompanionMessageLink = { id: string; chat_message_id: string; relation_type: string; linked_at: string };

export type CompanionSessionDetail = {
  session: CompanionSession;
  events: CompanionEvent[];
  summaries: CompanionSummary[];
  stats?: { total_frame_count?: number };
  window?: { event_has_more?: boolean; summary_has_more?: boolean; message_link_has_more?: boolean };
  message_links?: CompanionMessageLink[];
  linked_messages?: CompanionLinkedMessage[];
};

export type FeedKind = "system" | "transcript" | "assistant" | "structured_note" | "summary" | "observation" | "frame";

export type FeedEntry = { id: string; kind: FeedKind; title: string; content: string; createdAt: number };

export const RECORD_TYPES = [
  "user_intent",
  "visual_context",
  "visual_event",
  "attention_shift",
  "task_signal",
  "task_context",
  "progress_signal",
  "friction_signal",
  "next_step",
  "mode_signal",
  "summary_signal",
  "trajectory_segment",
  "generic",
] as const;

export type RecordType = (typeof RECORD_TYPES)[number];

export const RECORD_LABELS: Record<RecordType, string> = {
  user_intent: "用户表达",
  visual_context: "视觉采样",
  visual_event: "视觉片段",
  attention_shift: "分心信号",
  task_signal: "任务信号",
  task_context: "任务锚点",
  progress_signal: "推进信号",
  friction_signal: "阻力信号",
  next_step: "下一步",
  mode_signal: "模式切换",
  summary_signal: "摘要刷新",
  trajectory_segment: "会话段落",
  generic: "结构化记录",
};

export type CompanionRecord = {
  id: string;
  recordType: RecordType;
  title: string;
  content: string;
  createdAt: number;
  meta: Record<string, unknown> | null;
};

export const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

export const recordTypeOf = (value: unknown): RecordType =>
  typeof value === "string" && (RECORD_TYPES as readonly string[]).includes(value) ? (value as RecordType) : "generic";

const randomTail = () => Math.random().toString(36).slice(2, 8).padEnd(6, "0");

export const feedId = (now: number) => `${now}-${randomTail()}`;

export function makeRecord(fields: { recordType: unknown; title: unknown; content: string; meta: unknown }, createdAt: number): CompanionRecord {
  const recordType = recordTypeOf(fields.recordType);
  const title = typeof fields.title === "string" && fields.title.trim() ? fields.title.trim() : RECORD_LABELS[recordType];
  return {
    id: `${createdAt}-${recordType}-${randomTail()}`,
    recordType,
    title,
    content: fields.content,
    createdAt,
    meta: isObject(fields.meta) ? fields.meta : null,
  };
}

// Two records with the same key are the same key moment.
export const recordKey = (r: Pick<CompanionRecord, "recordType" | "title" | "content" | "meta">) =>
  [r.recordType, r.title, r.content, JSON.stringify(r.meta ?? {})].join(":");

// A time from the service, or now when it cannot be read.
export function timeOf(value: unknown, now = Date.now()): number {
  if (typeof value !== "string") return now;
  const t = Date.parse(value);
  return Number.isNaN(t) ? now : t;
}

export const shortId = (id: string | null | undefined) => (id ?? "").slice(0, 8);
