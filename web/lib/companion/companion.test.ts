import { describe, expect, it, vi } from "vitest";
import { isHiddenEntry, passesFeedFilter, restoreSession, semanticKey, type ThrottleMap } from "@/lib/companion/feed";
import { EventQueue, type SessionEvent } from "@/lib/companion/queue";
import { type FeedEntry, type FeedKind, recordKey, makeRecord } from "@/lib/companion/records";
import { companionSummary, workspaceSummary } from "@/lib/companion/summary";

const entry = (kind: FeedKind, title: string, content: string, createdAt = 0): FeedEntry => ({ id: `${createdAt}`, kind, title, content, createdAt });

describe("feed filter", () => {
  it.each([
    ["frame", "已采样当前画面", "x", true],
    ["system", "陪伴模式已开启", "x", true],
    ["system", "摄像头已开启", "x", false],
    ["observation", "流式观察", "陪伴流式通道已准备好。", true],
    ["observation", "流式观察", "已收到新的陪伴输入", true],
    ["observation", "流式观察", "收到新的画面样本 3", true],
    ["observation", "流式观察", "记录到新的语音片段：你好", true],
    ["observation", "流式观察", "记录到新的语音片段 你好", false],
    ["structured_note", "模式切换", "任何内容", true],
    ["structured_note", "会话段落", "当前已切换到记录模式。", true],
    ["structured_note", "视觉采样", "采样到一帧，补充视觉上下文", true],
    ["structured_note", "视觉采样", "画面里有人", false],
    ["transcript", "识别到新的互动语音", "陪伴模式已开启", false],
  ] as const)("%s %s %j hidden: %s", (kind, title, content, hidden) => {
    expect(isHiddenEntry(entry(kind, title, content))).toBe(hidden);
  });

  it.each([
    ["structured_note", "分心信号", "用户有些走神", "semantic:attention_shift"],
    ["observation", "流式观察", "用户静坐并开始说话", "semantic:stable_focus"],
    ["observation", "流式观察", "Hello, World!", "observation:流式观察helloworld"],
    ["structured_note", "", " 。，", null],
    ["transcript", "识别到新的互动语音", "走神", null],
  ] as const)("%s %s %j has the key %s", (kind, title, content, key) => {
    expect(semanticKey(entry(kind, title, content))).toBe(key);
  });

  it("lets one entry of a semantic group through per 45 seconds; entries without a key always pass", () => {
    const map: ThrottleMap = new Map();
    const shown = [
      entry("structured_note", "分心信号", "走神了", 0),
      entry("structured_note", "分心信号", "又分心了", 44_999),
      entry("transcript", "识别到新的互动语音", "走神", 44_999),
      entry("observation", "流式观察", "被打断", 45_000),
    ].filter((e) => passesFeedFilter(e, map));
    expect(shown.map((e) => e.createdAt)).toEqual([0, 44_999, 45_000]);
    expect(shown.map((e) => e.kind)).toEqual(["structured_note", "transcript", "observation"]);
  });
});

describe("restoring a session", () => {
  const at = (s: number) => new Date(Date.UTC(2026, 0, 1, 9, 0, s)).toISOString();
  const detail = {
    session: { id: "abcdef123456", mode: "record_only" as const, source_page: "today", related_task_id: null, started_at: at(0), ended_at: null },
    events: [
      { event_type: "transcript", source: "microphone", content: "第一句", payload_json: null, created_at: at(1) },
      {
        event_type: "note",
        source: "system",
        content: "走神了",
        payload_json: { category: "live_note_delta", record_type: "attention_shift", title: "分心信号" },
        created_at: at(2),
      },
      {
        event_type: "note",
        source: "system",
        content: "又分心",
        payload_json: { category: "live_note_delta", record_type: "mood", title: " " },
        created_at: at(3),
      },
      { event_type: "note", source: "user", content: "买牛奶", payload_json: { category: "distraction_capture" }, created_at: at(4) },
      { event_type: "frame_observation", source: "camera", content: "", payload_json: { width: 640 }, created_at: at(5) },
      { event_type: "mode_change", source: "user", content: "切换到记录模式", payload_json: { mode: "record_only" }, created_at: "not a time" },
      { event_type: "note", source: "assistant", content: "加油", payload_json: { category: "assistant_reply" }, created_at: at(7) },
    ],
    summaries: [
      { summary_type: "running", content: "进行中", created_at: at(8) },
      { summary_type: "final", content: "总结", created_at: at(9) },
    ],
    stats: { total_frame_count: 12 },
  };

  it("the companion filters and throttles the history, newest first, and keeps the key moments newest first", () => {
    const r = restoreSession(detail, "companion", Date.parse(at(10)));
    // "又分心" falls in the same semantic group as "走神了" within 45 s and is not shown.
    expect(r.feed.map((e) => [e.kind, e.title, e.content])).toEqual([
      ["summary", "历史最终摘要", "总结"],
      ["assistant", "历史陪伴回应", "加油"],
      ["system", "历史分心捕捉", "买牛奶"],
      ["structured_note", "历史分心信号", "走神了"],
      ["transcript", "历史语音片段", "第一句"],
    ]);
    expect(r.records.map((x) => [x.recordType, x.title])).toEqual([
      ["generic", "结构化记录"],
      ["attention_shift", "分心信号"],
    ]);
    expect([r.frameCount, r.distractions]).toEqual([12, ["买牛奶"]]);
    expect(r.throttle.get("semantic:attention_shift")).toBe(Date.parse(at(2)));
  });

  it("the workspace keeps every entry, counts frames itself and keeps key moments in the reply's order", () => {
    const r = restoreSession(detail, "workspace", Date.parse(at(10)));
    expect(r.feed).toHaveLength(8);
    expect(r.feed.map((e) => e.title)).toContain("历史画面采样");
    expect(r.feed.map((e) => e.title)).toContain("历史备注");
    expect(r.feed[0].title).toBe("历史模式切换");
    expect(r.frameCount).toBe(1);
    expect(r.records.map((x) => x.recordType)).toEqual(["attention_shift", "generic"]);
  });

  it("a record's persistence key covers type, title, content and meta", () => {
    const a = makeRecord({ recordType: "next_step", title: "", content: "写提纲", meta: null }, 1);
    expect(recordKey(a)).toBe("next_step:下一步:写提纲:{}");
    expect(recordKey(makeRecord({ recordType: "next_step", title: "下一步", content: "写提纲", meta: { a: 1 } }, 2))).toBe('next_step:下一步:写提纲:{"a":1}');
  });
});

describe("event queue", () => {
  const ev = (content: string): SessionEvent => ({ event_type: "note", source: "user", content, payload_json: null });

  it("holds events until the session opens, then sends them in order; a failure keeps it and the later ones", async () => {
    const sent: string[] = [];
    let failOn: string | null = "b";
    const q = new EventQueue(async (_id, e) => {
      if (e.content === failOn) throw new Error("offline");
      sent.push(e.content);
    });
    const failures: unknown[] = [];
    q.onFailure = (e) => failures.push(e);
    await q.record(ev("a"));
    await q.record(ev("b"));
    await q.record(ev("c"));
    expect(sent).toEqual([]);
    q.open("s1");
    await q.flush();
    expect(sent).toEqual(["a"]);
    expect(q.pending.map((e) => e.content)).toEqual(["b", "c"]);
    expect(failures).toHaveLength(1);
    // The next save goes out after the ones still waiting, in order.
    failOn = null;
    await q.record(ev("d"));
    expect(sent).toEqual(["a", "b", "c", "d"]);
    expect(q.pending).toEqual([]);
  });

  it("a failed direct send is queued and goes out on the next flush", async () => {
    const send = vi.fn().mockRejectedValueOnce(new Error("500")).mockResolvedValue({});
    const q = new EventQueue(send);
    q.open("s1");
    await q.record(ev("x"));
    expect(q.pending).toHaveLength(1);
    await q.flush();
    expect(send.mock.calls.map((c) => c[1].content)).toEqual(["x", "x"]);
    expect(q.pending).toHaveLength(0);
  });
});

describe("summary texts", () => {
  const feed = [
    entry("transcript", "t", "第七"),
    entry("observation", "o", " "),
    entry("structured_note", "n", "在写提纲"),
    ...[6, 5, 4, 3, 2, 1].map((n) => entry("transcript", "t", `第${n}`)),
  ];
  it.each([
    [{ taskId: null, mode: "interactive" as const, feed: [], distractions: [], frameCount: 0 }, "这次陪伴进行了一段简短互动。"],
    [
      { taskId: null, mode: "record_only" as const, feed: [], distractions: [], frameCount: 3 },
      "这次陪伴记录了一段专注过程。\n过程中有持续的状态观察，但没有明显的额外变化。",
    ],
    [
      { taskId: "t1", mode: "interactive" as const, feed, distractions: ["b", "a"], frameCount: 1 },
      "这次陪伴围绕当前任务进行。\n过程里注意到：在写提纲\n你刚才说：第七\n还记录了 2 个分心念头，最近一个是：b",
    ],
    [{ taskId: null, mode: "interactive" as const, feed: [], distractions: ["a"], frameCount: 0 }, "这次陪伴进行了一段简短互动。\n还记录了一个分心念头：a"],
  ])("companion %#", (input, text) => {
    expect(companionSummary(input)).toBe(text);
  });

  it("the workspace lists the five newest transcripts oldest first and the first three distractions", () => {
    const text = workspaceSummary({ taskId: null, mode: "record_only", feed, distractions: ["d4", "d3", "d2", "d1"], frameCount: 2 });
    expect(text.split("\n").slice(0, 5)).toEqual(["模式：记录模式", "关联任务：无", "记录条目：9", "采样画面帧数：2", "分心捕捉条数：4"]);
    expect(text).toContain("最近语音片段：\n- 第3\n- 第4\n- 第5\n- 第6\n- 第七\n分心捕捉：\n- d4\n- d3\n- d2");
  });
});
