import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

// A real loopback service: each test queues how the next connections answer.
type Reply = { status?: number; body?: string; chunks?: string[]; json?: unknown };
const replies: Reply[] = [];
const requests: string[] = [];
let server: http.Server;
let m: typeof import("@/lib/api/streams");

beforeAll(async () => {
  server = http.createServer(async (req, res) => {
    requests.push(req.url ?? "");
    const reply = replies.shift() ?? { chunks: [] };
    if (reply.status && reply.status !== 200) {
      res.writeHead(reply.status, { "Content-Type": "application/json" });
      res.end(reply.json !== undefined ? JSON.stringify(reply.json) : (reply.body ?? ""));
      return;
    }
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    for (const chunk of reply.chunks ?? []) {
      res.write(chunk);
      await new Promise((r) => setImmediate(r));
    }
    res.end();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  vi.stubEnv("NEXT_PUBLIC_API_BASE_URL", `http://127.0.0.1:${(server.address() as AddressInfo).port}`);
  vi.resetModules();
  m = await import("@/lib/api/streams");
});

afterAll(async () => {
  vi.unstubAllEnvs();
  await new Promise((resolve) => server.close(resolve));
});

beforeEach(() => {
  replies.length = 0;
  requests.length = 0;
});

const frame = (data: unknown, id?: string) => `${id !== undefined ? `id: ${id}\n` : ""}data: ${typeof data === "string" ? data : JSON.stringify(data)}\n\n`;

function recorder() {
  const calls: Array<[string, ...unknown[]]> = [];
  const handler =
    (name: string) =>
    (...args: unknown[]) =>
      void calls.push([name, ...args]);
  const names = [
    "onEventId",
    "onMeta",
    "onStatus",
    "onSnapshot",
    "onSuspend",
    "onDraft",
    "onThink",
    "onChunk",
    "onFinal",
    "onArtifact",
    "onError",
    "onEvent",
    "onDone",
  ];
  return { calls, handlers: Object.fromEntries(names.map((n) => [n, handler(n)])) };
}

describe("chat turn stream", () => {
  it("maps events to handler calls, frames split across pieces and CRLF included", async () => {
    const text =
      frame({ type: "chunk", seq: 7, data: { content: "Hi" } }) +
      frame({ type: "chunk", seq: 8, data: { content: "ö", chunk_index: 2 } }, "12") +
      ": keep-alive\n\n" +
      "id: 99\n\n" +
      "data: a\ndata: b\n\n" +
      frame({ type: "error", seq: 9, trace_id: "t-1", data: { message: "Model busy", code: "assistant_unreachable", detail: "The model answered 503" } }) +
      frame({ type: "status", data: { phase: "suspended", suspend_message: "Waiting for you" } }) +
      frame({ type: "status", data: { phase: "tool", tool: "search", retry_count: 2, retryable: "yes" } }) +
      frame({ type: "snapshot", data: { content: 5, delivery_status: "partial", artifacts: [], step_complete: true } }) +
      frame({ type: "task_failed", data: {} }) +
      frame({ type: "final", data: { answer: "" } }) +
      frame({ type: "meta", trace_id: "t-2", routing_info: { r: 1 } }) +
      frame("[DONE]") +
      frame({ type: "chunk", seq: 50, data: { content: "after done" } });
    const bytes = Buffer.from(text.replace(/\n/g, "\r\n"));
    // Cut inside the two-byte "ö", so the decoder has to join the halves; served raw by a server of its own.
    const cut = bytes.indexOf(Buffer.from("ö")) + 1;
    const { calls, handlers } = recorder();
    const rawServer = http.createServer((_req, res) => {
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      res.write(bytes.subarray(0, cut));
      setImmediate(() => res.end(bytes.subarray(cut)));
    });
    await new Promise<void>((resolve) => rawServer.listen(0, "127.0.0.1", resolve));
    try {
      const response = await fetch(`http://127.0.0.1:${(rawServer.address() as AddressInfo).port}/`);
      expect(await m.readChatTurnStream(response, handlers)).toBe(true);
    } finally {
      await new Promise((resolve) => rawServer.close(resolve));
    }
    expect(calls).toEqual([
      ["onEventId", "7"],
      ["onChunk", "Hi", {}],
      ["onEventId", "12"],
      ["onChunk", "ö", { chunkIndex: 2 }],
      ["onEventId", "9"],
      ["onError", "Model busy (trace_id=t-1)", { code: "assistant_unreachable", detail: "The model answered 503" }],
      ["onSuspend", "Waiting for you", ""],
      [
        "onStatus",
        "tool",
        { stepId: undefined, title: undefined, tool: "search", reason: undefined, attemptKind: undefined, expectationStatus: undefined, retryCount: 2 },
      ],
      ["onSnapshot", { content: "", deliveryStatus: "partial", artifacts: [], finalizedAt: null, stepComplete: true }],
      ["onError", "后台任务执行失败"],
      ["onMeta", {}, { routingInfo: { r: 1 }, traceId: "t-2" }],
    ]);
  });

  it("resumes after the last sequence number, pauses after connections without progress, and gives up after five", async () => {
    replies.push({ chunks: [frame({ type: "chunk", seq: 5, data: { content: "a" } })] });
    for (let i = 0; i < 5; i += 1) replies.push({ chunks: [": nothing new\n\n"] });
    const { calls, handlers } = recorder();
    vi.useFakeTimers({ toFake: ["setTimeout"] });
    try {
      const done = m.streamChatTurn("/chat/turns/t%2F1/events", handlers, { attempt_id: "  a1 " });
      for (let waited = 0; requests.length < 6 && waited < 200; waited += 1) {
        await vi.advanceTimersByTimeAsync(250);
      }
      await done;
    } finally {
      vi.useRealTimers();
    }
    expect(requests).toEqual(["/api/v1/chat/turns/t%2F1/events?attempt_id=a1", ...Array(5).fill("/api/v1/chat/turns/t%2F1/events?after_seq=5&attempt_id=a1")]);
    expect(calls.at(-1)).toEqual(["onError", "Chat stream disconnected before completion"]);
  });

  it("reconnects at once after progress and stops at [DONE]", async () => {
    replies.push({ chunks: [frame({ type: "chunk", seq: 3, data: { content: "a" } })] });
    replies.push({ chunks: [frame({ type: "chunk", seq: 4, data: { content: "b" } }), frame("[DONE]")] });
    const { calls, handlers } = recorder();
    await m.streamChatTurn("/chat/turns/t/events", handlers, { after_seq: 2 });
    expect(requests).toEqual(["/api/v1/chat/turns/t/events?after_seq=2", "/api/v1/chat/turns/t/events?after_seq=3"]);
    expect(calls.filter(([n]) => n === "onChunk").map(([, c]) => c)).toEqual(["a", "b"]);
  });

  it.each<[string, Reply, string[]]>([
    ["ends quietly when the stream closes before any id", { chunks: [": hello\n\n"] }, []],
    ["reports a refused request's detail once", { status: 409, json: { detail: "turn_not_found" } }, ["turn_not_found"]],
    ["reports the status when the refusal has no JSON", { status: 502, body: "bad gateway" }, ["Request failed: 502"]],
  ])("%s", async (_, reply, errors) => {
    replies.push(reply);
    const { calls, handlers } = recorder();
    await m.streamChatTurn("/chat/turns/t/events", handlers);
    expect(requests).toHaveLength(1);
    expect(calls.filter(([n]) => n === "onError").map(([, e]) => e)).toEqual(errors);
  });

  it("rejects when aborted", async () => {
    replies.push({ chunks: [frame({ type: "chunk", seq: 1, data: { content: "a" } })] });
    const controller = new AbortController();
    controller.abort();
    await expect(m.streamChatTurn("/chat/turns/t/events", {}, { signal: controller.signal })).rejects.toThrow();
  });
});

describe("task event stream", () => {
  it("reports every framed event with its id and payload, then onDone once", async () => {
    replies.push({
      chunks: [
        frame({ seq: 1, kind: "x" }),
        "data: a\ndata: b\n\n",
        frame([1, 2], "7"),
        'id:\ndata: {"seq": 4}\n\n',
        'data: {"seq": "5"}',
        "\n\n" + frame("[DONE]") + frame({ seq: 6 }),
      ],
    });
    const { calls, handlers } = recorder();
    await m.streamTaskEvents("/system2/tasks/s1/events", handlers, { after_seq: 0, attempt_id: " " });
    expect(requests).toEqual(["/api/v1/system2/tasks/s1/events?after_seq=0"]);
    expect(calls).toEqual([
      ["onEventId", "1"],
      ["onEvent", { eventId: "1", rawData: '{"seq":1,"kind":"x"}', payload: { seq: 1, kind: "x" } }],
      ["onEvent", { eventId: null, rawData: "a\nb", payload: null }],
      ["onEventId", "7"],
      ["onEvent", { eventId: "7", rawData: "[1,2]", payload: null }],
      ["onEvent", { eventId: null, rawData: '{"seq": 4}', payload: { seq: 4 } }],
      ["onEventId", "5"],
      ["onEvent", { eventId: "5", rawData: '{"seq": "5"}', payload: { seq: "5" } }],
      ["onDone"],
    ]);
  });

  it("calls onDone when the body ends without [DONE], dropping a partial frame", async () => {
    replies.push({ chunks: [frame({ seq: 1 }), 'data: {"seq": 2}\n'] });
    const { calls, handlers } = recorder();
    await m.streamTaskEvents("/chat/turns/t/events", handlers);
    expect(calls.map(([n]) => n)).toEqual(["onEventId", "onEvent", "onDone"]);
  });

  it("reports a 404's detail without onDone", async () => {
    replies.push({ status: 404, json: { detail: "task_not_found" } });
    const { calls, handlers } = recorder();
    await m.streamTaskEvents("/system2/tasks/x/events", handlers);
    expect(calls).toEqual([["onError", "task_not_found"]]);
  });

  it("stops and rejects when a handler throws", async () => {
    replies.push({ chunks: [frame({ seq: 1 }), frame({ seq: 2 })] });
    const seen: unknown[] = [];
    await expect(
      m.streamTaskEvents("/system2/tasks/x/events", {
        onEvent: (e) => {
          seen.push(e.eventId);
          throw new Error("handler broke");
        },
      }),
    ).rejects.toThrow("handler broke");
    expect(seen).toEqual(["1"]);
  });
});
