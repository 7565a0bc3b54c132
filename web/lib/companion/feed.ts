// The companion's feed: which entries are shown, the 45-second semantic throttle, and how a restored
// session's events and summaries become feed entries and key moments.
import {
  type CompanionEvent,
  type CompanionRecord,
  type CompanionSessionDetail,
  type FeedEntry,
  type FeedKind,
  feedId,
  isObject,
  makeRecord,
  timeOf,
} from "@/lib/companion/records";

export const FEED_LIMIT = 80;
export const THROTTLE_MS = 45_000;

const HIDDEN_SYSTEM_TITLES = new Set(["已恢复陪伴会话", "陪伴模式已开启", "已切换到互动模式", "已切换到记录模式", "历史模式切换", "历史状态"]);
const HIDDEN_OBSERVATIONS = ["陪伴流式通道已准备好", "已切换到互动模式", "已切换到记录模式", "正在刷新当前陪伴摘要", "已收到新的陪伴输入"];
const HIDDEN_OBSERVATION_PREFIX = /^(收到新的画面样本|(记录到新的语音片段|记录到新的用户输入|记录到新的备注)[:：])/;

const SEMANTIC_GROUPS: Array<[string, string[]]> = [
  ["semantic:stable_focus", ["静坐", "注视镜头", "专注等待", "等待互动", "坐姿端正", "书房静坐", "互动前", "准备开始互动", "持续注视", "环境稳定无干扰"]],
  ["semantic:speaking", ["开始说话", "开口", "正在说话", "持续表达", "主动表达"]],
  ["semantic:attention_shift", ["分心", "走神", "注意力漂移", "偏离任务", "被打断"]],
  ["semantic:away", ["离开镜头", "离开座位", "不在镜头", "起身离开", "暂时离开"]],
  ["semantic:return_to_task", ["回到任务", "恢复专注", "重新聚焦", "回到座位", "回到任务轨道"]],
  ["semantic:friction", ["卡顿", "停滞", "迟疑", "犹豫", "阻力", "困难"]],
  ["semantic:progress", ["推进", "完成", "继续执行", "开始执行", "进入任务", "回到正轨"]],
];
const KEY_NOISE = /[\s，。、“”"'！？!?,.:：;；()（）[\]{}]/g;

const withoutStop = (text: string) => text.replace(/。$/, "");

// Entries the feed never shows.
export function isHiddenEntry(entry: Pick<FeedEntry, "kind" | "title" | "content">): boolean {
  const content = entry.content.trim();
  switch (entry.kind) {
    case "frame":
      return true;
    case "system":
      return HIDDEN_SYSTEM_TITLES.has(entry.title);
    case "observation":
      return HIDDEN_OBSERVATIONS.includes(withoutStop(content)) || HIDDEN_OBSERVATION_PREFIX.test(content);
    case "structured_note":
      return (
        entry.title === "模式切换" ||
        /^当前已切换到(互动|记录)模式。?$/.test(content) ||
        (entry.title === "视觉采样" && content.startsWith("采样到") && content.indexOf("视觉上下文") > 0)
      );
    default:
      return false;
  }
}

// The throttle key of observations and structured notes; null for other entries or when nothing is left.
export function semanticKey(entry: Pick<FeedEntry, "kind" | "title" | "content">): string | null {
  if (entry.kind !== "observation" && entry.kind !== "structured_note") return null;
  const text = `${entry.title} ${entry.content}`;
  for (const [key, words] of SEMANTIC_GROUPS) if (words.some((w) => text.includes(w))) return key;
  const rest = text.toLowerCase().replace(KEY_NOISE, "");
  return rest ? `${entry.kind}:${rest}` : null;
}

export type ThrottleMap = Map<string, number>;

// Whether the entry is shown; an accepted entry with a key records its time in the map.
export function passesFeedFilter(entry: FeedEntry, throttle: ThrottleMap): boolean {
  if (isHiddenEntry(entry)) return false;
  const key = semanticKey(entry);
  if (key === null) return true;
  const last = throttle.get(key);
  if (last !== undefined && entry.createdAt - last < THROTTLE_MS) return false;
  throttle.set(key, entry.createdAt);
  return true;
}

export const newEntry = (kind: FeedKind, title: string, content: string, createdAt = Date.now()): FeedEntry => ({
  id: feedId(createdAt),
  kind,
  title,
  content,
  createdAt,
});

export const categoryOf = (event: CompanionEvent) => (isObject(event.payload_json) ? event.payload_json.category : undefined);

// The text a restored event shows.
export function historyContent(event: CompanionEvent): string {
  if (typeof event.content === "string" && event.content.trim()) return event.content;
  if (isObject(event.payload_json)) return JSON.stringify(event.payload_json, null, 2);
  return "无附加内容";
}

export function recordFromEvent(event: CompanionEvent, now = Date.now()): CompanionRecord | null {
  const payload = event.payload_json;
  if (!isObject(payload) || payload.category !== "live_note_delta") return null;
  return makeRecord(
    { recordType: payload.record_type, title: payload.title, content: historyContent(event), meta: payload.meta },
    timeOf(event.created_at, now),
  );
}

export type HistoryVariant = "companion" | "workspace";

// One restored event as a feed entry, or null when it is not shown.
export function historyEntry(event: CompanionEvent, variant: HistoryVariant, now = Date.now()): FeedEntry | null {
  const at = timeOf(event.created_at, now);
  const content = historyContent(event);
  const category = categoryOf(event);
  switch (event.event_type) {
    case "transcript":
      return newEntry("transcript", "历史语音片段", content, at);
    case "user_message":
      return newEntry("system", "历史用户输入", content, at);
    case "note": {
      if (category === "assistant_reply" && variant === "companion") return newEntry("assistant", "历史陪伴回应", content, at);
      const record = recordFromEvent(event, now);
      if (record) return newEntry("structured_note", `历史${record.title}`, record.content, at);
      return newEntry("system", category === "distraction_capture" ? "历史分心捕捉" : "历史备注", content, at);
    }
    default:
      if (variant === "companion") return null;
      if (event.event_type === "frame_observation") return newEntry("frame", "历史画面采样", content, at);
      if (event.event_type === "mode_change") return newEntry("system", "历史模式切换", content, at);
      return newEntry("system", "历史状态", content, at);
  }
}

export type Restored = {
  feed: FeedEntry[];
  throttle: ThrottleMap;
  records: CompanionRecord[];
  distractions: string[];
  frameCount: number;
};

// What a restored session shows. The companion filters its feed and seeds a new throttle map from the
// kept entries; the workspace keeps every entry.
export function restoreSession(detail: CompanionSessionDetail, variant: HistoryVariant, now = Date.now()): Restored {
  const events = Array.isArray(detail.events) ? detail.events : [];
  const summaries = Array.isArray(detail.summaries) ? detail.summaries : [];
  const distractions = events
    .filter((e) => e.event_type === "note" && categoryOf(e) === "distraction_capture" && typeof e.content === "string" && e.content.trim())
    .map((e) => e.content);
  const frames = events.filter((e) => e.event_type === "frame_observation").length;
  const frameCount = variant === "companion" && typeof detail.stats?.total_frame_count === "number" ? detail.stats.total_frame_count : frames;
  const records = events.map((e) => recordFromEvent(e, now)).filter((r): r is CompanionRecord => r !== null);
  const entries: FeedEntry[] = [];
  for (const s of summaries) {
    if (s.summary_type === "final") entries.push(newEntry("summary", "历史最终摘要", s.content, timeOf(s.created_at, now)));
  }
  for (const e of events) {
    const entry = historyEntry(e, variant, now);
    if (entry) entries.push(entry);
  }
  entries.sort((a, b) => a.createdAt - b.createdAt);
  let kept = entries;
  const throttle: ThrottleMap = new Map();
  if (variant === "companion") {
    const passing: ThrottleMap = new Map();
    kept = entries.filter((entry) => passesFeedFilter(entry, passing));
  }
  const feed = kept.reverse().slice(0, FEED_LIMIT);
  if (variant === "companion") {
    for (const entry of [...feed].reverse()) {
      const key = semanticKey(entry);
      if (key) throttle.set(key, entry.createdAt);
    }
  }
  return { feed, throttle, records: variant === "companion" ? records.reverse() : records, distractions, frameCount };
}
