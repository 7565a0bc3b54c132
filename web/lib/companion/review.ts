// The companion review of one finished session: records derived from its live notes, their groups and
// counts, the focus arc, the summary and the summary sources. All counting happens here; the service
// returns the session's detail only.
import {
  type CompanionEvent,
  type CompanionLinkedMessage,
  type CompanionSessionDetail,
  isObject,
  RECORD_TYPES,
  type RecordType,
} from "@/lib/companion/records";

export type ReviewRecord = {
  key: string;
  recordType: RecordType;
  // null: the type's label stands as the title.
  title: string | null;
  // null: "No structured content yet".
  content: string | null;
  createdAt: string | null;
  meta: Record<string, unknown> | null;
};

export type FocusArc =
  { kind: "trajectory"; segments: ReviewRecord[] } | { kind: "attentionAndProgress" | "attentionDominant" | "frictionHigh" | "progressStable" | "noPattern" };

// text "unavailable": the message is gone and neither id is known; "empty": nothing displayable.
export type SourceText = string | { missing: "unavailable" | "empty" };
export type SummarySource = { id: string; role: "assistant" | "user" | "unresolved"; linkedAt: string | null; text: SourceText };

export type CompanionReview = {
  records: ReviewRecord[];
  trajectory: ReviewRecord[];
  visualSegments: ReviewRecord[];
  taskAnchors: ReviewRecord[];
  others: ReviewRecord[];
  otherTypes: Array<{ recordType: RecordType; count: number }>;
  counts: { transcripts: number; frames: number; attention: number; progress: number; friction: number };
  arc: FocusArc;
  summary: string | null;
  sources: SummarySource[];
  events: CompanionEvent[];
};

export const SOURCE_TEXT_LIMIT = 140;

const recordTypeOrNull = (value: unknown): RecordType =>
  typeof value === "string" && (RECORD_TYPES as readonly string[]).includes(value) ? (value as RecordType) : "generic";

export function reviewRecord(event: CompanionEvent, index: number): ReviewRecord | null {
  const payload = event.payload_json;
  if (event.event_type !== "note" || !isObject(payload) || payload.category !== "live_note_delta") return null;
  const title = typeof payload.title === "string" && payload.title.trim() ? payload.title.trim() : null;
  return {
    key: event.id ?? `record-${index}`,
    recordType: recordTypeOrNull(payload.record_type),
    title,
    content: typeof event.content === "string" && event.content ? event.content : null,
    createdAt: typeof event.created_at === "string" ? event.created_at : null,
    meta: isObject(payload.meta) ? payload.meta : null,
  };
}

// White space made single blanks, trimmed, cut to 140 UTF-16 code units followed by "...".
export function sourceText(message: CompanionLinkedMessage): SourceText {
  const raw = message.message?.content || message.chat_message_id || message.platform_message_id || null;
  if (raw === null) return { missing: "unavailable" };
  const flat = raw.replace(/\s+/g, " ").trim();
  if (!flat) return { missing: "empty" };
  return flat.length > SOURCE_TEXT_LIMIT ? `${flat.slice(0, SOURCE_TEXT_LIMIT)}...` : flat;
}

export function buildReview(detail: CompanionSessionDetail): CompanionReview {
  const events = Array.isArray(detail.events) ? detail.events : [];
  const records = events.map(reviewRecord).filter((r): r is ReviewRecord => r !== null);
  const of = (type: RecordType) => records.filter((r) => r.recordType === type);
  const trajectory = of("trajectory_segment");
  const others = records.filter((r) => !["trajectory_segment", "visual_event", "task_context"].includes(r.recordType));
  const otherTypes: Array<{ recordType: RecordType; count: number }> = [];
  for (const r of others) {
    const found = otherTypes.find((t) => t.recordType === r.recordType);
    if (found) found.count += 1;
    else otherTypes.push({ recordType: r.recordType, count: 1 });
  }
  const counts = {
    transcripts: events.filter((e) => e.event_type === "transcript").length,
    frames: events.filter((e) => e.event_type === "frame_observation").length,
    attention: of("attention_shift").length,
    progress: of("progress_signal").length,
    friction: of("friction_signal").length,
  };
  let arc: FocusArc;
  if (trajectory.length > 0) arc = { kind: "trajectory", segments: trajectory };
  else if (counts.attention > 0 && counts.progress > 0) arc = { kind: "attentionAndProgress" };
  else if (counts.attention > 0) arc = { kind: "attentionDominant" };
  else if (counts.friction > 0) arc = { kind: "frictionHigh" };
  else if (counts.progress > 0) arc = { kind: "progressStable" };
  else arc = { kind: "noPattern" };
  const summaries = Array.isArray(detail.summaries) ? detail.summaries : [];
  const summary =
    summaries.filter((s) => s.summary_type === "final").at(-1)?.content ?? summaries.filter((s) => s.summary_type === "running").at(-1)?.content ?? null;
  const linked = Array.isArray(detail.linked_messages) ? detail.linked_messages : [];
  const sources = linked
    .filter((m) => m.relation_type === "summary_source")
    .map((m, i) => ({
      id: m.link_id ?? `source-${i}`,
      role: m.message?.role === "assistant" ? ("assistant" as const) : m.message?.role === "user" ? ("user" as const) : ("unresolved" as const),
      linkedAt: m.linked_at ?? null,
      text: sourceText(m),
    }));
  return {
    records,
    trajectory,
    visualSegments: of("visual_event"),
    taskAnchors: of("task_context"),
    others,
    otherTypes,
    counts,
    arc,
    summary,
    sources,
    events,
  };
}

// A record's title as the page shows it, on its card, its chip and in the focus arc alike: its own
// title, else its type's label.
export const recordTitle = (record: Pick<ReviewRecord, "title" | "recordType">, label: (type: RecordType) => string) =>
  record.title ?? label(record.recordType);

// The trajectory's titles joined by " -> ".
export const trajectoryText = (segments: ReviewRecord[], label: (type: RecordType) => string) => segments.map((r) => recordTitle(r, label)).join(" -> ");

export const camelType = (type: RecordType) => type.replace(/_([a-z])/g, (_, c: string) => c.toUpperCase());
