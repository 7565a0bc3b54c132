import { describe, expect, it } from "vitest";
import { type CompanionRecord, type FeedEntry, type FeedKind } from "@/lib/companion/records";
import { initialSessionState, type SessionAction, type SessionState, SessionStore, sessionReducer, type Variant } from "@/lib/companion/session-state";

const entry = (kind: FeedKind, title: string, content: string, createdAt = 1_000): FeedEntry => ({
  id: `${title}-${createdAt}`,
  kind,
  title,
  content,
  createdAt,
});
const record = (n: number): CompanionRecord => ({ id: `r${n}`, recordType: "next_step", title: `第${n}步`, content: `${n}`, createdAt: n, meta: null });
const state = (variant: Variant, patch: Partial<SessionState> = {}): SessionState => ({ ...initialSessionState(variant), ...patch });

// Applies the actions in turn.
const run = (start: SessionState, actions: SessionAction[]) => actions.reduce(sessionReducer, start);

describe("sessionReducer", () => {
  it.each<[string, SessionState, SessionAction[], Partial<SessionState>]>([
    [
      "opening clears the sync error and names the task",
      state("companion", { syncError: "down", connecting: false }),
      [{ type: "opening", taskId: "t1" }],
      { syncError: null, connecting: true, taskId: "t1" },
    ],
    ["an open that settled stops connecting", state("companion"), [{ type: "openSettled" }], { connecting: false }],
    [
      "the companion's filter hides a system entry the workspace keeps",
      state("companion"),
      [{ type: "entry", entry: entry("system", "陪伴模式已开启", "x") }],
      { feed: [] },
    ],
    [
      "the workspace keeps every entry",
      state("workspace"),
      [{ type: "entry", entry: entry("system", "陪伴模式已开启", "x") }],
      { feed: [entry("system", "陪伴模式已开启", "x")] },
    ],
    [
      "two notes of one semantic group within 45 seconds show once; the next after 45 seconds shows",
      state("companion"),
      [
        { type: "entry", entry: entry("structured_note", "分心信号", "走神了", 0) },
        { type: "entry", entry: entry("structured_note", "分心信号", "又分心了", 44_999) },
        { type: "entry", entry: entry("structured_note", "分心信号", "被打断", 45_000) },
      ],
      {
        feed: [entry("structured_note", "分心信号", "被打断", 45_000), entry("structured_note", "分心信号", "走神了", 0)],
        throttle: new Map([["semantic:attention_shift", 45_000]]),
      },
    ],
    [
      "the feed keeps its 80 newest entries, newest first",
      state("workspace", { feed: Array.from({ length: 80 }, (_, i) => entry("transcript", `t${i}`, "x")) }),
      [{ type: "entry", entry: entry("transcript", "new", "x") }],
      { feed: [entry("transcript", "new", "x"), ...Array.from({ length: 79 }, (_, i) => entry("transcript", `t${i}`, "x"))] },
    ],
    [
      "chunks of one turn grow its draft; a chunk of another turn starts a new one; an empty chunk does nothing",
      state("companion"),
      [
        { type: "replyStarted", turnId: "a", at: 5 },
        { type: "replyChunk", turnId: "a", content: "你好", at: 6 },
        { type: "replyChunk", turnId: "a", content: "。", at: 7 },
        { type: "replyChunk", turnId: "a", content: "", at: 8 },
      ],
      { draft: { turnId: "a", content: "你好。", createdAt: 5 }, replyState: "streaming" },
    ],
    [
      "a chunk for another turn replaces the draft",
      state("companion", { draft: { turnId: "a", content: "旧", createdAt: 1 }, replyState: "streaming" }),
      [{ type: "replyChunk", turnId: "b", content: "新", at: 9 }],
      { draft: { turnId: "b", content: "新", createdAt: 9 } },
    ],
    [
      "a stopped reply leaves no draft",
      state("companion", { draft: { turnId: "a", content: "x", createdAt: 1 }, replyState: "streaming" }),
      [{ type: "replyStopped" }],
      { draft: null, replyState: "idle" },
    ],
    [
      "a speech output error does not cover another sync error",
      state("companion", { syncError: "会话失败" }),
      [{ type: "syncError", text: "TTS", unlessShown: true }],
      { syncError: "会话失败" },
    ],
    ["a speech output error shows when nothing else does", state("companion"), [{ type: "syncError", text: "TTS", unlessShown: true }], { syncError: "TTS" }],
    [
      "key moments keep the 12 newest",
      state("companion", { records: Array.from({ length: 12 }, (_, i) => record(i)) }),
      [{ type: "record", record: record(99) }],
      { records: [record(99), ...Array.from({ length: 11 }, (_, i) => record(i))] },
    ],
    [
      "a key moment whose store failed can be stored again",
      state("companion"),
      [
        { type: "recordPersisted", key: "k", persisted: true },
        { type: "recordPersisted", key: "k", persisted: false },
        { type: "recordPersisted", key: "j", persisted: true },
      ],
      { persisted: new Set(["j"]) },
    ],
    [
      "leaving the page marks the session ended without the button's spinner",
      state("companion"),
      [{ type: "endStarted", byButton: false }],
      { ended: true, ending: false },
    ],
    [
      "a failed end by the button lets the user try again",
      state("companion"),
      [
        { type: "endStarted", byButton: true },
        { type: "endFailed", byButton: true },
      ],
      { ended: false, ending: false },
    ],
    [
      "a new session forgets the key moments, the throttle and the links of any before it",
      state("workspace", { records: [record(1)], persisted: new Set(["k"]), throttle: new Map([["x", 1]]), linkedIds: new Set(["m"]) }),
      [{ type: "created", sessionId: "s1", notice: null }],
      { sessionId: "s1", records: [], persisted: new Set(), throttle: new Map(), linkedIds: new Set() },
    ],
    [
      "a restored companion session adopts its mode and shows 12 key moments",
      state("companion"),
      [
        {
          type: "restored",
          restoration: {
            sessionId: "s2",
            mode: "record_only",
            feed: [],
            throttle: new Map(),
            records: Array.from({ length: 14 }, (_, i) => record(i)),
            persisted: new Set(["a"]),
            distractions: ["买牛奶"],
            frameCount: 3,
            notice: "已恢复之前的陪伴会话",
          },
        },
      ],
      {
        sessionId: "s2",
        mode: "record_only",
        frameCount: 3,
        distractions: ["买牛奶"],
        notice: "已恢复之前的陪伴会话",
        records: Array.from({ length: 12 }, (_, i) => record(i)),
      },
    ],
    [
      "a restored workspace session keeps its links, and knows their messages are linked",
      state("workspace"),
      [
        {
          type: "restored",
          restoration: {
            sessionId: "s3",
            mode: null,
            feed: [],
            throttle: new Map(),
            records: [],
            persisted: new Set(),
            distractions: [],
            frameCount: 0,
            notice: null,
            messageLinks: [{ id: "l1", chat_message_id: "m1", relation_type: "context", linked_at: "" }],
          },
        },
      ],
      { mode: "interactive", linkedIds: new Set(["m1"]) },
    ],
    [
      "the same link twice is listed once",
      state("workspace"),
      [
        { type: "linkAdded", link: { id: "l1", chat_message_id: "m1", relation_type: "context", linked_at: "" } },
        { type: "linkAdded", link: { id: "l1", chat_message_id: "m1", relation_type: "context", linked_at: "" } },
      ],
      { messageLinks: [{ id: "l1", chat_message_id: "m1", relation_type: "context", linked_at: "" }] },
    ],
  ])("%s", (_name, start, actions, expected) => {
    expect(run(start, actions)).toMatchObject(expected);
  });

  it("leaves the state as it was for an action that changes nothing, so nothing renders again", () => {
    const start = state("companion", { syncError: "x", mode: "record_only" });
    expect(sessionReducer(start, { type: "mode", mode: "record_only" })).toBe(start);
    expect(sessionReducer(start, { type: "syncError", text: "y", unlessShown: true })).toBe(start);
    expect(sessionReducer(start, { type: "entry", entry: entry("frame", "已采样当前画面", "x") })).toBe(start);
  });
});

describe("SessionStore", () => {
  it("applies an action at once and tells its subscribers only when the state changed", () => {
    const store = new SessionStore("companion");
    let told = 0;
    store.subscribe(() => (told += 1));
    store.dispatch({ type: "mode", mode: "record_only" });
    expect(store.getState().mode).toBe("record_only");
    store.dispatch({ type: "mode", mode: "record_only" });
    expect(told).toBe(1);
  });
});
