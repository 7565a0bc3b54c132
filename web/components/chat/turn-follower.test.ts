import http from "node:http";
import type { AddressInfo } from "node:net";
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { ActiveChatTurn, ChatMessage } from "@/components/chat/chat-model";
import type { FollowerView, StreamTurn, TurnResultMeta } from "@/components/chat/turn-follower";

// A real loopback event-stream service. Each turn is a list of events; a connection answers the events
// after its after_seq, and may be told to drop the connection after some of them.
type Script = { events: unknown[]; dropAfter?: number[]; reset?: boolean; refuse?: { status: number; json: unknown } };
const scripts = new Map<string, Script>();
const requests: string[] = [];
let server: http.Server;
let streamChatTurn: typeof import("@/lib/api/streams").streamChatTurn;
let TurnFollower: typeof import("@/components/chat/turn-follower").TurnFollower;

beforeAll(async () => {
  server = http.createServer(async (req, res) => {
    requests.push(req.url ?? "");
    const url = new URL(req.url ?? "/", "http://x");
    const turnId = decodeURIComponent(url.pathname.split("/")[5] ?? "");
    const script = scripts.get(turnId);
    if (!script || script.refuse) {
      res.writeHead(script?.refuse?.status ?? 404, { "Content-Type": "application/json" });
      res.end(JSON.stringify(script?.refuse?.json ?? { detail: "turn_not_found" }));
      return;
    }
    const after = Number(url.searchParams.get("after_seq") ?? 0);
    const drop = script.dropAfter?.shift();
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    if (drop === 0) {
      res.end(": nothing new\n\n");
      return;
    }
    let sent = 0;
    for (const [index, event] of script.events.entries()) {
      const seq = index + 1;
      if (seq <= after) continue;
      res.write(`id: ${seq}\ndata: ${JSON.stringify({ seq, ...(event as object) })}\n\n`);
      sent += 1;
      await new Promise((r) => setImmediate(r));
      if (drop !== undefined && sent >= drop) {
        // The connection ends in the middle of the turn without [DONE]: closed by the service, or broken.
        if (script.reset) res.socket?.destroy();
        else res.end();
        return;
      }
    }
    res.end("data: [DONE]\n\n");
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  vi.stubEnv("NEXT_PUBLIC_API_BASE_URL", `http://127.0.0.1:${(server.address() as AddressInfo).port}`);
  vi.resetModules();
  ({ streamChatTurn } = await import("@/lib/api/streams"));
  ({ TurnFollower } = await import("@/components/chat/turn-follower"));
});

afterAll(async () => {
  vi.unstubAllEnvs();
  await new Promise((resolve) => server.close(resolve));
});

beforeEach(() => {
  scripts.clear();
  requests.length = 0;
});

const streamTurn: StreamTurn = (turnId, handlers, opts) => streamChatTurn(`/chat/turns/${encodeURIComponent(turnId)}/events`, handlers, opts);

function turnOf(turnId: string, extra: Partial<ActiveChatTurn> = {}): ActiveChatTurn {
  return {
    turnId,
    context: { task_title: "Report" },
    userMessage: "help",
    startedAt: 0,
    content: "",
    assistantMessageId: "a-1",
    assistantAttachments: [],
    assistantArtifacts: [],
    deliveryStatus: "queued",
    stepComplete: null,
    ...extra,
  };
}

async function follow(turnId: string, script: Script, extra: Partial<ActiveChatTurn> = {}) {
  scripts.set(turnId, script);
  const finished: Array<[ChatMessage, TurnResultMeta]> = [];
  const views: FollowerView[] = [];
  const follower = new TurnFollower({
    turn: turnOf(turnId, extra),
    errorPrefix: "Sorry, something went wrong: ",
    unknownError: "unknown error",
    statusText: (phase, details) => `${phase}${details?.tool ? `:${String(details.tool)}` : ""}`,
    onView: (view) => views.push(view),
    onFinish: (message, meta) => finished.push([message, meta]),
  });
  await follower.follow(streamTurn);
  return { finished, views, follower };
}

const chunk = (content: string) => ({ type: "chunk", data: { content } });
const final = (answer: string) => ({ type: "final", data: { answer } });

describe("following a turn across dropped connections", () => {
  it("resumes after the last sequence number, without repeating or losing text, and finishes once", async () => {
    const { finished, views } = await follow("t-drop", {
      events: [
        { type: "meta", data: { assistant_message_id: "a-server" } },
        { type: "status", data: { phase: "tool_running", tool: "vantel_task_list_tasks" } },
        chunk("Hel"),
        chunk("lo"),
        chunk(" wor"),
        chunk("ld"),
        final("Hello world"),
      ],
      dropAfter: [3, 2],
    });
    expect(requests).toEqual([
      "/api/v1/chat/turns/t-drop/events",
      "/api/v1/chat/turns/t-drop/events?after_seq=3",
      "/api/v1/chat/turns/t-drop/events?after_seq=5",
    ]);
    const contents = views.filter((v) => v.live).map((v) => v.live?.content);
    expect(contents).toEqual(["", "Hel", "Hello", "Hello wor", "Hello world"]);
    expect(views[0].statusText).toBe("tool_running:vantel_task_list_tasks");
    expect(finished).toHaveLength(1);
    expect(finished[0][0]).toEqual({
      id: "a-server",
      role: "assistant",
      content: "Hello world",
      turn_id: "t-drop",
      delivery_status: "completed",
      context: { task_title: "Report" },
    });
    expect(views.at(-1)).toEqual({ live: null, draft: null, statusText: null });
  });

  it("gives up after five connections without progress and finishes the turn as failed", async () => {
    const { finished } = await follow("t-stall", { events: [chunk("a"), chunk("b")], dropAfter: [1, 0, 0, 0, 0, 0, 0] });
    expect(requests.length).toBe(6);
    expect(finished.map(([m]) => [m.delivery_status, m.content])).toEqual([
      ["failed", "Sorry, something went wrong: Chat stream disconnected before completion"],
    ]);
  });
});

describe("a broken connection", () => {
  it("fails the stream call without finishing the turn, and a follower made from the history later completes it", async () => {
    const events = [chunk("Hel"), chunk("lo"), final("Hello")];
    await expect(follow("t-reset", { events, dropAfter: [1], reset: true })).rejects.toThrow();
    // What the next load of the panel does: the stored reply so far, then the stream from the start.
    scripts.set("t-reset", { events });
    const finished: ChatMessage[] = [];
    const follower = new TurnFollower({
      turn: turnOf("t-reset", { content: "Hel", deliveryStatus: "streaming" }),
      errorPrefix: "",
      unknownError: "",
      statusText: () => undefined,
      onView: () => undefined,
      onFinish: (message) => finished.push(message),
    });
    await follower.follow(streamTurn);
    expect(finished.map((m) => [m.delivery_status, m.content])).toEqual([["completed", "Hello"]]);
  });
});

describe("finishing a turn exactly once", () => {
  const terminal = (status: string, content: string) => ({ type: "snapshot", data: { content, delivery_status: status } });
  it.each<[string, unknown[], Array<[string, string]>]>([
    ["final then final", [chunk("A"), final("A"), final("B")], [["completed", "A"]]],
    [
      "error then final",
      [{ type: "error", data: { message: "model down" }, trace_id: "tr-1" }, final("late")],
      [["failed", "Sorry, something went wrong: model down"]],
    ],
    ["task failure", [{ type: "task_failed", data: {} }], [["failed", "Sorry, something went wrong: 后台任务执行失败"]]],
    ["completed snapshot then [DONE]", [terminal("completed", "from snapshot")], [["completed", "from snapshot"]]],
    ["canceled snapshot then [DONE]", [terminal("Canceled", "partial")], [["canceled", "partial"]]],
    ["streaming snapshot then [DONE]", [terminal("streaming", "so far")], []],
    ["a chunk after a terminal snapshot", [terminal("completed", "x"), chunk("y")], []],
    ["suspended", [{ type: "status", data: { phase: "suspended", suspend_message: "Waiting for you" } }, final("no")], [["completed", "Waiting for you"]]],
  ])("%s", async (name, events, expected) => {
    const { finished } = await follow(`t-${name.replace(/\W+/g, "-")}`, { events });
    expect(finished.map(([m]) => [m.delivery_status, m.content])).toEqual(expected);
  });

  it("a refused stream finishes the turn with the service's reason", async () => {
    const { finished } = await follow("t-refused", { events: [], refuse: { status: 404, json: { detail: "turn_not_found" } } });
    expect(finished.map(([m]) => m.content)).toEqual(["Sorry, something went wrong: turn_not_found"]);
  });
});

describe("artifacts of a turn", () => {
  it("keeps device runs by run_id, adds snapshot attachments once and reports task changes", async () => {
    const attachment = { filename: "a.png", file_path: "uploads/a.png" };
    const { finished } = await follow("t-art", {
      events: [
        { type: "artifact", data: { artifact_type: "device_run", run_id: "r1", status: "queued" } },
        { type: "artifact", data: { artifact_type: "task_mutation", tool: "vantel_task_create_task" } },
        { type: "artifact", data: { artifact_type: "task_mutation", tool: "vantel_task_create_task" } },
        { type: "artifact", data: { artifact_type: "attachment", attachment: { filename: "nopath.png" } } },
        { type: "artifact", data: { artifact_type: "canvas", body: {} } },
        {
          type: "snapshot",
          data: {
            content: "done",
            delivery_status: "completed",
            artifacts: [
              { artifact_type: "device_run", run_id: "r1", status: "completed" },
              { artifact_type: "attachment", attachment },
              { artifact_type: "attachment", attachment: { ...attachment } },
            ],
          },
        },
        final("done"),
      ],
    });
    const [message, meta] = finished[0];
    expect(message.attachments).toEqual([attachment]);
    expect(message.artifacts?.filter((a) => a.artifact_type === "device_run")).toEqual([{ artifact_type: "device_run", run_id: "r1", status: "completed" }]);
    expect(meta).toEqual({ hasTaskMutation: true, mutationTools: ["vantel_task_create_task"], assistantMessageId: "a-1" });
  });

  it("a resumed turn starts from the content it had and ignores callbacks once disposed", async () => {
    scripts.set("t-disposed", { events: [chunk(" more"), final("all")] });
    const finished: ChatMessage[] = [];
    const follower = new TurnFollower({
      turn: turnOf("t-disposed", { content: "earlier" }),
      errorPrefix: "",
      unknownError: "",
      statusText: () => undefined,
      onView: () => follower.dispose(),
      onFinish: (message) => finished.push(message),
    });
    expect(follower.content).toBe("earlier");
    await follower.follow(streamTurn);
    expect(follower.content).toBe("earlier more");
    expect(finished).toEqual([]);
  });
});
