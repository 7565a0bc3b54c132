// The state of one companion page and the one reducer that changes it. The session hooks dispatch to
// a store (below) instead of each keeping a copy: callbacks that outlive a render (socket messages,
// voice input, the end of the page) read the store as it is now, and React renders what it holds.
import { FEED_LIMIT, passesFeedFilter } from "@/lib/companion/feed";
import type { CompanionLinkedMessage, CompanionMessageLink, CompanionMode, CompanionRecord, FeedEntry } from "@/lib/companion/records";
import { StateStore } from "@/lib/voice/store";

export type Variant = "companion" | "workspace";
export type ChannelState = "idle" | "connecting" | "ready" | "error" | "closed";
export type Draft = { turnId: string; content: string; createdAt: number };

export const RECORD_LIMIT = 12;

export type SessionState = {
  variant: Variant;
  // The task the page was opened for.
  taskId: string | null;
  mode: CompanionMode;
  feed: FeedEntry[];
  records: CompanionRecord[];
  distractions: string[];
  frameCount: number;
  sessionId: string | null;
  notice: string | null;
  syncError: string | null;
  connecting: boolean;
  // The end button's request is under way.
  ending: boolean;
  // An end request was sent (by the button or by leaving) and has not failed: no second one goes out.
  ended: boolean;
  cameraOn: boolean;
  micBusy: boolean;
  channel: ChannelState;
  waiting: string | null;
  draft: Draft | null;
  replyState: "idle" | "streaming";
  runningSummary: string;
  finalSummary: string;
  messageLinks: CompanionMessageLink[];
  linkedMessages: CompanionLinkedMessage[];
  linksLoading: boolean;
  // The feed's semantic throttle: key to the time of the last entry shown with it.
  throttle: ReadonlyMap<string, number>;
  // Key moments stored (or being stored) as session events, by their persistence key.
  persisted: ReadonlySet<string>;
  // Chat messages linked (or being linked) to the session.
  linkedIds: ReadonlySet<string>;
};

export type Restoration = {
  sessionId: string;
  mode: CompanionMode | null;
  feed: FeedEntry[];
  throttle: ReadonlyMap<string, number>;
  records: CompanionRecord[];
  persisted: ReadonlySet<string>;
  distractions: string[];
  frameCount: number;
  notice: string | null;
  // The older workspace only.
  runningSummary?: string;
  finalSummary?: string;
  messageLinks?: CompanionMessageLink[];
  linkedMessages?: CompanionLinkedMessage[];
};

export type SessionAction =
  | { type: "opening"; taskId: string | null }
  | { type: "restored"; restoration: Restoration }
  | { type: "created"; sessionId: string; notice: string | null }
  | { type: "openSettled" }
  | { type: "entry"; entry: FeedEntry }
  | { type: "syncError"; text: string | null; unlessShown?: boolean }
  | { type: "notice"; text: string | null }
  | { type: "mode"; mode: CompanionMode }
  | { type: "channel"; channel: ChannelState }
  | { type: "waiting"; text: string | null }
  | { type: "replyStarted"; turnId: string; at: number }
  | { type: "replyChunk"; turnId: string; content: string; at: number }
  | { type: "replyStopped" }
  | { type: "record"; record: CompanionRecord }
  | { type: "recordPersisted"; key: string; persisted: boolean }
  | { type: "summary"; summaryType: "running" | "final"; content: string }
  | { type: "frameSampled" }
  | { type: "distraction"; text: string }
  | { type: "camera"; on: boolean }
  | { type: "micBusy"; busy: boolean }
  | { type: "endStarted"; byButton: boolean }
  | { type: "endFailed"; byButton: boolean }
  | { type: "linkClaimed"; messageId: string; claimed: boolean }
  | { type: "linkAdded"; link: CompanionMessageLink }
  | { type: "linksLoading"; loading: boolean }
  | { type: "linkedMessages"; messages: CompanionLinkedMessage[] };

export function initialSessionState(variant: Variant): SessionState {
  return {
    variant,
    taskId: null,
    mode: "interactive",
    feed: [],
    records: [],
    distractions: [],
    frameCount: 0,
    sessionId: null,
    notice: null,
    syncError: null,
    connecting: true,
    ending: false,
    ended: false,
    cameraOn: false,
    micBusy: false,
    channel: "idle",
    waiting: null,
    draft: null,
    replyState: "idle",
    runningSummary: "",
    finalSummary: "",
    messageLinks: [],
    linkedMessages: [],
    linksLoading: false,
    throttle: new Map(),
    persisted: new Set(),
    linkedIds: new Set(),
  };
}

function withKey<T>(set: ReadonlySet<T>, key: T, present: boolean): ReadonlySet<T> {
  if (set.has(key) === present) return set;
  const next = new Set(set);
  if (present) next.add(key);
  else next.delete(key);
  return next;
}

// A new feed entry goes in front; the companion page first passes it through its filter and throttle.
function addEntry(state: SessionState, entry: FeedEntry): SessionState {
  let throttle = state.throttle;
  if (state.variant === "companion") {
    const next = new Map(throttle);
    if (!passesFeedFilter(entry, next)) return state;
    throttle = next;
  }
  return { ...state, throttle, feed: [entry, ...state.feed].slice(0, FEED_LIMIT) };
}

export function sessionReducer(state: SessionState, action: SessionAction): SessionState {
  switch (action.type) {
    case "opening":
      return { ...state, taskId: action.taskId, syncError: null, connecting: true };
    case "restored": {
      const r = action.restoration;
      return {
        ...state,
        sessionId: r.sessionId,
        mode: r.mode ?? state.mode,
        feed: r.feed,
        throttle: r.throttle,
        records: state.variant === "companion" ? r.records.slice(0, RECORD_LIMIT) : r.records,
        persisted: r.persisted,
        distractions: r.distractions,
        frameCount: r.frameCount,
        notice: r.notice,
        runningSummary: r.runningSummary ?? state.runningSummary,
        finalSummary: r.finalSummary ?? state.finalSummary,
        messageLinks: r.messageLinks ?? state.messageLinks,
        linkedMessages: r.linkedMessages ?? state.linkedMessages,
        linkedIds: r.messageLinks ? new Set(r.messageLinks.map((l) => l.chat_message_id).filter(Boolean)) : state.linkedIds,
      };
    }
    case "created":
      return {
        ...state,
        sessionId: action.sessionId,
        notice: action.notice,
        throttle: new Map(),
        persisted: new Set(),
        records: [],
        messageLinks: [],
        linkedMessages: [],
        linkedIds: new Set(),
      };
    case "openSettled":
      return { ...state, connecting: false };
    case "entry":
      return addEntry(state, action.entry);
    case "syncError":
      if (action.unlessShown && state.syncError) return state;
      return { ...state, syncError: action.text };
    case "notice":
      return { ...state, notice: action.text };
    case "mode":
      return action.mode === state.mode ? state : { ...state, mode: action.mode };
    case "channel":
      return { ...state, channel: action.channel };
    case "waiting":
      return { ...state, waiting: action.text };
    case "replyStarted":
      return { ...state, replyState: "streaming", draft: { turnId: action.turnId, content: "", createdAt: action.at } };
    case "replyChunk": {
      if (!action.content) return state;
      const d = state.draft;
      const draft =
        d && d.turnId === action.turnId
          ? { ...d, content: d.content + action.content }
          : { turnId: action.turnId, content: action.content, createdAt: action.at };
      return { ...state, replyState: "streaming", draft };
    }
    case "replyStopped":
      return { ...state, draft: null, replyState: "idle" };
    case "record":
      return { ...state, records: [action.record, ...state.records].slice(0, RECORD_LIMIT) };
    case "recordPersisted":
      return { ...state, persisted: withKey(state.persisted, action.key, action.persisted) };
    case "summary":
      return action.summaryType === "final" ? { ...state, finalSummary: action.content } : { ...state, runningSummary: action.content };
    case "frameSampled":
      return { ...state, frameCount: state.frameCount + 1 };
    case "distraction":
      return { ...state, distractions: [action.text, ...state.distractions] };
    case "camera":
      return { ...state, cameraOn: action.on };
    case "micBusy":
      return { ...state, micBusy: action.busy };
    case "endStarted":
      return { ...state, ended: true, ending: action.byButton ? true : state.ending };
    case "endFailed":
      return { ...state, ended: false, ending: action.byButton ? false : state.ending };
    case "linkClaimed":
      return { ...state, linkedIds: withKey(state.linkedIds, action.messageId, action.claimed) };
    case "linkAdded":
      return state.messageLinks.some((l) => l.id === action.link.id) ? state : { ...state, messageLinks: [action.link, ...state.messageLinks] };
    case "linksLoading":
      return { ...state, linksLoading: action.loading };
    case "linkedMessages":
      return { ...state, linkedMessages: action.messages };
  }
}

// The page's state: `dispatch` applies an action at once, so the next callback reads the result even
// before React renders it.
export class SessionStore extends StateStore<SessionState> {
  constructor(variant: Variant) {
    super(initialSessionState(variant));
  }

  dispatch = (action: SessionAction) => {
    const next = sessionReducer(this.state, action);
    if (next !== this.state) this.publish(next);
  };
}
