import { describe, expect, it } from "vitest";
import type { CompanionEvent, CompanionLinkedMessage, CompanionSessionDetail } from "@/lib/companion/records";
import { linkedMessageView, linkedMessageViews } from "@/lib/companion/links";
import { buildReview, recordTitle, sourceText, trajectoryText } from "@/lib/companion/review";

const note = (record_type: string, title: string, content = "c"): CompanionEvent => ({
  event_type: "note",
  source: "system",
  content,
  payload_json: { category: "live_note_delta", record_type, title },
  created_at: "2026-01-01T09:00:00Z",
});
const detail = (events: CompanionEvent[], extra: Partial<CompanionSessionDetail> = {}): CompanionSessionDetail => ({
  session: { id: "s", mode: "interactive", source_page: "today", related_task_id: null, started_at: null, ended_at: null },
  events,
  summaries: [],
  ...extra,
});

describe("companion review", () => {
  // The arc names each segment as its chip does: a blank title reads as the type's label.
  it.each([
    [["A", "B", "C"], "A -> B -> C", ["A", "B", "C"]],
    [["A", "B", "C", "D", "E"], "A -> B -> C -> D -> E", ["C", "D", "E"]],
    [["A", "  ", "C"], "A -> Session segment -> C", ["A", "Session segment", "C"]],
  ])("trajectory %j gives the arc %j and the last three as chips", (titles, arc, chips) => {
    const label = (type: string) => (type === "trajectory_segment" ? "Session segment" : type);
    const r = buildReview(detail(titles.map((t) => note("trajectory_segment", t))));
    expect(r.arc.kind).toBe("trajectory");
    if (r.arc.kind !== "trajectory") return;
    expect(trajectoryText(r.arc.segments, label)).toBe(arc);
    expect(r.trajectory.slice(-3).map((x) => recordTitle(x, label))).toEqual(chips);
  });

  it.each([
    [["attention_shift", "progress_signal"], "attentionAndProgress"],
    [["attention_shift", "friction_signal"], "attentionDominant"],
    [["friction_signal", "progress_signal"], "frictionHigh"],
    [["progress_signal"], "progressStable"],
    [["next_step"], "noPattern"],
  ])("signals %j give the arc %s", (types, kind) => {
    expect(buildReview(detail(types.map((t) => note(t, "x")))).arc).toEqual({ kind });
  });

  it("an unknown record type is a generic record titled by its payload, or untitled when blank; empty content has none", () => {
    const r = buildReview(
      detail([
        note("mood", "Feeling low"),
        note("mood", "   ", ""),
        { event_type: "note", source: "user", content: "x", payload_json: { category: "distraction_capture" }, created_at: null },
        { event_type: "note", source: "system", content: "y", payload_json: null, created_at: null },
      ]),
    );
    expect(r.records.map((x) => [x.recordType, x.title, x.content])).toEqual([
      ["generic", "Feeling low", "c"],
      ["generic", null, null],
    ]);
    expect(r.otherTypes).toEqual([{ recordType: "generic", count: 2 }]);
  });

  it("groups records, counts events and picks the later final summary over running ones", () => {
    const r = buildReview(
      detail(
        [
          note("visual_event", "v"),
          note("task_context", "t"),
          note("user_intent", "u"),
          note("attention_shift", "a"),
          note("user_intent", "u2"),
          { event_type: "transcript", source: "microphone", content: "hi", payload_json: null, created_at: null },
          { event_type: "frame_observation", source: "camera", content: "", payload_json: null, created_at: null },
        ],
        {
          summaries: [
            { summary_type: "final", content: "first" },
            { summary_type: "final", content: "second" },
            { summary_type: "running", content: "running" },
          ],
        },
      ),
    );
    expect([r.visualSegments.length, r.taskAnchors.length, r.others.length]).toEqual([1, 1, 3]);
    expect(r.otherTypes).toEqual([
      { recordType: "user_intent", count: 2 },
      { recordType: "attention_shift", count: 1 },
    ]);
    expect(r.counts).toEqual({ transcripts: 1, frames: 1, attention: 1, progress: 0, friction: 0 });
    expect(r.summary).toBe("second");
    expect(
      buildReview(
        detail([], {
          summaries: [
            { summary_type: "running", content: "r1" },
            { summary_type: "running", content: "r2" },
          ],
        }),
      ).summary,
    ).toBe("r2");
    expect(buildReview(detail([])).summary).toBeNull();
  });

  const link = (message: CompanionLinkedMessage["message"], chat: string | null = null, platform: string | null = null): CompanionLinkedMessage => ({
    link_id: "l",
    chat_message_id: chat,
    platform_message_id: platform,
    relation_type: "summary_source",
    linked_at: null,
    message,
  });
  it.each([
    [link({ role: "user", content: "  two\n\nlines  " }), "two lines"],
    [link(null, "chat-1"), "chat-1"],
    [link(null, null, "plat-1"), "plat-1"],
    [link(null), { missing: "unavailable" }],
    [link({ role: "user", content: "   " }), { missing: "empty" }],
    [link({ role: "assistant", content: "x".repeat(200) }), `${"x".repeat(140)}...`],
    [link({ role: "assistant", content: "x".repeat(140) }), "x".repeat(140)],
  ])("source %# reads %j", (message, text) => {
    expect(sourceText(message)).toEqual(text);
  });
});

describe("linked messages of the workspace", () => {
  it.each([
    [{ role: "user", content: " a \n b " }, "chat-12345678x", "a b", "user"],
    [{ role: "assistant", content: "y".repeat(80) }, "c", `${"y".repeat(72)}...`, "assistant"],
    [{ role: "", content: "   " }, "c", "消息内容为空", "unknown"],
    [null, "abcdefghijk", "消息 abcdefgh 当前未能解析，请稍后重试。", "unknown"],
  ])("%j reads %j", (message, chat, content, role) => {
    const view = linkedMessageView({ link_id: "l1", chat_message_id: chat, platform_message_id: null, relation_type: "context", linked_at: "bad", message }, 5);
    expect([view.content, view.role, view.createdAt, view.messageId]).toEqual([content, role, 5, chat]);
  });

  it("lists the newest link first", () => {
    const at = (m: number) => ({
      link_id: `l${m}`,
      chat_message_id: null,
      platform_message_id: null,
      relation_type: "followup",
      linked_at: new Date(m * 60_000).toISOString(),
      message: null,
    });
    expect(linkedMessageViews([at(1), at(3), at(2)]).map((v) => v.id)).toEqual(["l3", "l2", "l1"]);
  });
});
