import { describe, expect, it } from "vitest";
import {
  type ChatMessage,
  errorText,
  extractActiveTurn,
  fallbackToolLabel,
  lookupTurnMessages,
  makeLocalId,
  readHistoryMessage,
  restoreComposerContext,
  statusTextFor,
  upsertDeviceRun,
} from "@/components/chat/chat-model";

const PREFIX = "Sorry, something went wrong: ";

describe("errorText", () => {
  it.each([
    ["", `${PREFIX}unknown error`],
    ["boom (trace_id=abc-123)", `${PREFIX}boom`],
    ["boom (TRACE_ID=abc)", `${PREFIX}boom`],
    [`${PREFIX}already (trace_id=x)`, `${PREFIX}already`],
    ["keeps (trace_id=x) in the middle", `${PREFIX}keeps (trace_id=x) in the middle`],
  ])("%j", (message, expected) => {
    expect(errorText(message, PREFIX, "unknown error")).toBe(expected);
  });
});

describe("tool labels and status texts", () => {
  it.each([
    ["vantel_calendar_sync_now", "calendar sync now"],
    ["artifact_store_v2", "artifact store v2"],
    ["__odd__name", "odd name"],
  ])("%s reads %j", (name, label) => {
    expect(fallbackToolLabel(name)).toBe(label);
  });

  const texts = {
    phase: (p: string) => (p === "planning" ? "Planning..." : p === "tool_running" ? "Using a tool..." : p === "done" ? "Wrapping things up..." : null),
    toolLabel: (tool: string) => (tool === "vantel_focus_handle_stuck" ? "Generate next step for stuck moment" : fallbackToolLabel(tool)),
    toolFailed: (label: string) => `${label} did not complete this step, adjusting...`,
    toolRunning: (label: string) => `Using ${label}...`,
  };
  it.each([
    ["done", {}, true, undefined],
    ["done", {}, false, "Wrapping things up..."],
    ["tool_failed_observed", { tool: "vantel_calendar_sync_now" }, false, "calendar sync now did not complete this step, adjusting..."],
    ["tool_running", { tool: "vantel_focus_handle_stuck" }, false, "Using Generate next step for stuck moment..."],
    ["tool_running", { tool: "x", title: "Step 2" }, false, "Using a tool... Step 2"],
    ["planning", undefined, false, "Planning..."],
    ["custom_phase", {}, false, "custom_phase"],
  ])("%s %j", (phase, details, hasContent, expected) => {
    expect(statusTextFor(phase, details, hasContent, texts)).toBe(expected);
  });
});

describe("device runs", () => {
  it("replaces a run with the same run_id and drops exact repeats without one", () => {
    const first = { artifact_type: "device_run", run_id: "r1", status: "queued" };
    const newer = { artifact_type: "device_run", run_id: "r1", status: "completed", stdout: "ok" };
    const plain = { artifact_type: "device_run", title: "x" };
    let list = upsertDeviceRun([], first);
    list = upsertDeviceRun(list, plain);
    list = upsertDeviceRun(list, newer);
    list = upsertDeviceRun(list, { ...plain });
    expect(list).toEqual([newer, plain]);
  });
});

describe("history", () => {
  const msg = (m: Partial<ChatMessage> & Pick<ChatMessage, "role">): ChatMessage => ({ id: Math.random().toString(), content: "", ...m });

  it("takes the newest unfinished reply out of the list as the turn to resume", () => {
    const user = msg({ role: "user", content: "plan my day", created_at: "2026-12-14T10:00:00Z", context: { task_title: "T" } });
    const done = msg({ role: "assistant", content: "old", turn_id: "t0", delivery_status: "streaming" });
    const open = msg({ role: "assistant", id: "a1", content: "", turn_id: "t1", delivery_status: " Streaming " });
    const { messages, active } = extractActiveTurn([done, user, open]);
    expect(messages).toEqual([done, user]);
    expect(active).toMatchObject({
      turnId: "t1",
      context: { task_title: "T" },
      userMessage: "plan my day",
      startedAt: Date.parse("2026-12-14T10:00:00Z"),
      assistantMessageId: "a1",
    });
  });

  it("leaves finished replies and replies without a turn alone", () => {
    const list = [msg({ role: "assistant", delivery_status: "queued" }), msg({ role: "assistant", turn_id: "t", delivery_status: "completed" })];
    expect(extractActiveTurn(list)).toEqual({ messages: list, active: null });
  });

  it("restores only a Today starter context", () => {
    const starter = { source: "today_starter", task_title: "S" };
    expect(restoreComposerContext([msg({ role: "user", context: starter }), msg({ role: "assistant" })])).toEqual(starter);
    expect(restoreComposerContext([msg({ role: "user", context: starter }), msg({ role: "user", context: { source: "timeline_ai_assist" } })])).toBeNull();
  });

  it("names records without an id by time and role, and drops malformed ones", () => {
    expect(readHistoryMessage({ role: "user", content: "hi", created_at: "T1" })?.id).toBe("history-message-T1-user");
    expect(readHistoryMessage({ role: "system", content: "x" })).toBeNull();
    expect(readHistoryMessage("x")).toBeNull();
    expect(readHistoryMessage({ role: "assistant", content: 3, attachments: [{ filename: "a.png" }, { nope: 1 }] })).toEqual({
      id: "history-message--assistant",
      role: "assistant",
      content: "",
      attachments: [{ filename: "a.png" }],
    });
  });

  it("makes distinct local ids within one millisecond", () => {
    const a = makeLocalId(undefined, 5);
    const b = makeLocalId("chat-error-message", 5);
    expect(a).toMatch(/^local-chat-message-5-\d+$/);
    expect(b).toMatch(/^chat-error-message-5-\d+$/);
    expect(a.split("-").at(-1)).not.toBe(b.split("-").at(-1));
  });
});

describe("lookupTurnMessages", () => {
  const now = Date.parse("2026-12-14T12:00:00Z");
  const page = (messages: unknown[]) => ({ chat_id: "c1", messages });

  it("retries with growing pauses and keeps what an earlier attempt found", async () => {
    const pauses: number[] = [];
    const pages = [
      page([{ id: "u1", role: "user", content: "hi", context: null, created_at: "2026-12-14T12:00:00Z" }]),
      page([]),
      page([
        { id: "old", role: "assistant", content: "answer", created_at: "2026-12-14T11:00:00Z" },
        { id: "a1", role: "assistant", content: "answer", created_at: "2026-12-14T12:00:01Z" },
      ]),
    ];
    const found = await lookupTurnMessages(
      async () => pages.shift(),
      { text: "hi", context: null, content: "answer", startedAt: now },
      async (ms) => {
        pauses.push(ms);
      },
    );
    expect(found).toEqual({ chatId: "c1", userMessageId: "u1", assistantMessageId: "a1" });
    expect(pauses).toEqual([150, 300]);
  });

  it("compares the context as JSON and ignores messages from before the turn", async () => {
    const found = await lookupTurnMessages(
      async () =>
        page([
          { id: "u-old", role: "user", content: "hi", context: { a: 1 }, created_at: "2026-12-14T11:57:00Z" },
          { id: "u-other", role: "user", content: "hi", context: { a: 2 }, created_at: "2026-12-14T12:00:00Z" },
        ]),
      { text: "hi", context: { a: 1 }, content: "x", startedAt: now },
      async () => undefined,
    );
    expect(found).toEqual({ chatId: "c1" });
  });

  it("gives null when every attempt fails", async () => {
    const found = await lookupTurnMessages(
      async () => {
        throw new Error("down");
      },
      { text: "hi", context: null, content: "x", startedAt: now },
      async () => undefined,
    );
    expect(found).toBeNull();
  });
});
