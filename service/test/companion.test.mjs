import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSocket, signedInCookie, startService } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const open = (path, options) => openSocket(service, path, options);

const user = (tag) => signedInCookie(service, tag);

test("sessions, events, summaries and links belong to their user and read back as one detail", async () => {
  const { client } = await user("companion-rest");
  const { client: other } = await user("companion-other");
  const task = (await client.post("/tasks", { title: "Write report" })).data;
  const foreignTask = (await other.post("/tasks", { title: "Not yours" })).data;

  assert.equal((await client.get("/companion/sessions/active")).data, null);
  assert.equal((await client.post("/companion/sessions", { mode: "interactive", source_page: "today", related_task_id: foreignTask.id })).status, 404);
  assert.equal((await client.post("/companion/sessions", { mode: "loud" })).status, 422);
  const s = (await client.post("/companion/sessions", { mode: "interactive", source_page: "today", related_task_id: task.id })).data;
  assert.deepEqual([s.mode, s.source_page, s.related_task_id, s.ended_at], ["interactive", "today", task.id, null]);
  assert.equal((await client.get("/companion/sessions/active")).data.id, s.id);
  assert.equal((await other.get(`/companion/sessions/${s.id}/linked-messages`)).status, 404);
  assert.equal((await other.post(`/companion/sessions/${s.id}/events`, { event_type: "note", source: "user", content: "x" })).status, 404);

  for (const bad of [
    { event_type: "shout", source: "user", content: "x" },
    { event_type: "note", source: "robot", content: "x" },
    { event_type: "note", source: "user", content: 5 },
    { event_type: "note", source: "user", content: "x", payload_json: [1] },
    { event_type: "note", source: "user", content: "x", payload_json: { big: "y".repeat(20000) } },
  ]) {
    assert.equal((await client.post(`/companion/sessions/${s.id}/events`, bad)).status, 422, JSON.stringify(bad).slice(0, 80));
  }
  for (let i = 0; i < 3; i++) {
    const e = await client.post(`/companion/sessions/${s.id}/events`, {
      event_type: "frame_observation",
      source: "camera",
      content: `sampled ${i}`,
      payload_json: { width: 640 },
    });
    assert.equal(e.status, 200);
  }
  await client.post(`/companion/sessions/${s.id}/events`, { event_type: "transcript", source: "microphone", content: "hello", payload_json: null });
  assert.equal((await client.patch(`/companion/sessions/${s.id}`, { mode: "record_only" })).data.mode, "record_only");

  const turn = (await client.post("/chat/turns", { message: "What next?" })).data;
  const foreignTurn = (await other.post("/chat/turns", { message: "Mine" })).data;
  assert.equal(
    (await client.post(`/companion/sessions/${s.id}/message-links`, { chat_message_id: foreignTurn.user_message_id, relation_type: "context" })).status,
    404,
  );
  const link = (await client.post(`/companion/sessions/${s.id}/message-links`, { chat_message_id: turn.user_message_id, relation_type: "summary_source" }))
    .data;
  const again = (await client.post(`/companion/sessions/${s.id}/message-links`, { chat_message_id: turn.user_message_id, relation_type: "summary_source" }))
    .data;
  assert.equal(again.id, link.id);

  const limited = (await client.get(`/companion/sessions/${s.id}/linked-messages?event_limit=2`)).data;
  assert.deepEqual(
    limited.events.map((e) => e.content),
    ["sampled 2", "hello"],
  );
  assert.deepEqual([limited.window.event_has_more, limited.stats.total_frame_count], [true, 3]);
  const full = (await client.get(`/companion/sessions/${s.id}/linked-messages?include_all=true`)).data;
  assert.equal(full.events.length, 4);
  assert.deepEqual(full.events[0].payload_json, { width: 640 });
  assert.deepEqual(
    full.linked_messages.map((m) => [m.relation_type, m.message?.role, m.message?.content]),
    [["summary_source", "user", "What next?"]],
  );

  const ended = await client.post(`/companion/sessions/${s.id}/end`, { summary_content: "Done well", summary_payload_json: { feed_count: 2 } });
  assert.ok(ended.data.ended_at);
  const twice = await client.post(`/companion/sessions/${s.id}/end`, { summary_content: "Second" });
  assert.equal(twice.data.ended_at, ended.data.ended_at);
  const after = (await client.get(`/companion/sessions/${s.id}/linked-messages?include_all=true`)).data;
  assert.deepEqual(
    after.summaries.map((x) => [x.summary_type, x.content]),
    [["final", "Done well"]],
  );
  assert.equal((await client.post(`/companion/sessions/${s.id}/events`, { event_type: "note", source: "user", content: "late" })).status, 409);
  assert.equal((await client.get("/companion/sessions/active")).data, null);
});

test("a new session ends the open one", async () => {
  const { client } = await user("companion-one");
  const first = (await client.post("/companion/sessions", { mode: "record_only", source_page: "standalone" })).data;
  const second = (await client.post("/companion/sessions", { mode: "interactive", source_page: "standalone" })).data;
  assert.equal((await client.get("/companion/sessions/active")).data.id, second.id);
  assert.ok((await client.get(`/companion/sessions/${first.id}`)).data.session.ended_at);
});

test("the live socket checks Origin, session and the session's owner, then answers a transcript with a streamed reply", async () => {
  const { client, cookie } = await user("companion-live");
  const { client: other } = await user("companion-live-other");
  const s = (await client.post("/companion/sessions", { mode: "interactive", source_page: "standalone" })).data;
  const foreign = (await other.post("/companion/sessions", { mode: "interactive", source_page: "standalone" })).data;

  assert.deepEqual(await open("/companion/ws").closed, { code: 4401, reason: "not_authenticated" });
  assert.deepEqual(await open("/companion/ws", { cookie, origin: "https://evil.example" }).closed, { code: 4403, reason: "origin_not_allowed" });
  const stranger = open("/companion/ws", { cookie });
  await stranger.sendJson({ type: "session_init", session_id: foreign.id, mode: "interactive" });
  assert.equal((await stranger.closed).code, 4404);
  const early = open("/companion/ws", { cookie });
  await early.sendJson({ type: "transcript_chunk", text: "hi" });
  assert.equal((await early.closed).code, 4404);

  const live = open("/companion/ws", { cookie });
  await live.sendJson({ type: "session_init", session_id: s.id, mode: "interactive", source_page: "standalone" });
  await live.until((m) => m.event === "ready");
  assert.deepEqual(await live.until((m) => m.event === "status"), { event: "status", phase: "session_ready", mode: "interactive" });
  await live.sendJson({ type: "transcript_chunk", text: "Start the outline", is_final: true, confidence: 0.9, processing_time: 0.1 });
  const final = await live.until((m) => m.event === "assistant_reply_final");
  const chunks = live.messages
    .filter((m) => m.event === "assistant_reply_chunk")
    .map((m) => m.content)
    .join("");
  assert.equal(chunks, final.content);
  assert.match(final.content, /^收到：Start the outline。/);
  assert.equal(live.messages.find((m) => m.event === "note_delta").record_type, "user_intent");
  // What was heard is kept as the session's one running summary, rewritten with each transcript.
  assert.deepEqual(await live.until((m) => m.event === "summary_patch"), {
    event: "summary_patch",
    summary_type: "running",
    content: "已听到 1 段语音，最近一段：Start the outline",
  });

  await live.sendJson({ type: "mode_change", mode: "record_only" });
  await live.sendJson({ type: "transcript_chunk", text: "quiet now" });
  await live.until((m) => m.event === "note_delta" && m.content === "quiet now");
  assert.equal(live.messages.filter((m) => m.event === "assistant_reply_started").length, 1);
  await live.until((m) => m.event === "summary_patch" && m.content.startsWith("已听到 2 段语音"));
  const running = (await client.get(`/companion/sessions/${s.id}`)).data.summaries.filter((x) => x.summary_type === "running");
  assert.deepEqual(
    running.map((x) => x.content),
    ["已听到 2 段语音，最近一段：quiet now"],
  );
  await live.sendJson({ type: "frame_sample", frame: { width: "wide" } });
  await live.until((m) => m.event === "error" && m.detail === "invalid_frame");
  live.ws.close(1000);
});

test("the speech synthesis socket answers each sentence with audio and lists what it spoke", async () => {
  const { client, cookie } = await user("companion-tts");
  assert.deepEqual(await open("/voice/ws/tts", { cookie, origin: "https://evil.example" }).closed, { code: 4403, reason: "origin_not_allowed" });
  const tts = open("/voice/ws/tts", { cookie });
  await tts.until((m) => m.type === "initialized");
  await tts.sendJson({ type: "text", data: { text: "你好。", stream: true } });
  await tts.until((m) => m.type === "synthesis_complete");
  const chunk = tts.messages.find((m) => m.type === "audio_chunk");
  assert.equal(Buffer.from(chunk.audio_data, "base64").length % 2, 0);
  assert.ok(tts.messages.find((m) => m.type === "audio_complete"));
  await tts.sendJson({ type: "control", data: { command: "stop" } });
  await tts.until((m) => m.type === "stopped");
  await tts.sendJson({ type: "text", data: { text: "x".repeat(3000) } });
  await tts.until((m) => m.type === "error");
  assert.deepEqual((await client.get("/dev/voice/tts")).data, { spoken: ["你好。"] });
  tts.ws.close(1000);
});

// A page that could not end its session (the program was killed) leaves it open; the service ends it
// once it has been idle past its limit, as of its last activity, with a summary the weekly review shows.
test("a session left idle past the limit is ended with a summary; an open live channel or a page's own end keeps it from that", async () => {
  const IDLE_MS = 3000;
  const idle = await startService([], { env: { LARKSPAN_COMPANION_IDLE_LIMIT_MS: String(IDLE_MS) } });
  try {
    const { client, cookie } = await signedInCookie(idle, "companion-idle");
    const left = (await client.post("/companion/sessions", { mode: "interactive", source_page: "standalone" })).data;
    await client.post(`/companion/sessions/${left.id}/events`, { event_type: "transcript", source: "microphone", content: "先写提纲" });
    await client.post(`/companion/sessions/${left.id}/events`, {
      event_type: "note",
      source: "user",
      content: "回邮件",
      payload_json: { category: "distraction_capture" },
    });
    const last = await client.post(`/companion/sessions/${left.id}/events`, {
      event_type: "frame_observation",
      source: "camera",
      content: "sampled 640x360 jpeg",
    });

    // Within the limit it is still the one a visit resumes.
    assert.equal((await client.get("/companion/sessions/active")).data?.id, left.id);
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS + 200));
    assert.equal((await client.get("/companion/sessions/active")).data, null);
    const detail = (await client.get(`/companion/sessions/${left.id}`)).data;
    assert.equal(detail.session.ended_at, last.data.created_at);
    const finals = detail.summaries.filter((x) => x.summary_type === "final");
    assert.equal(finals.length, 1);
    assert.deepEqual(finals[0].content.split("\n"), ["这次陪伴没有正常结束，长时间无活动后已自动结束。", "你最后说：先写提纲", "记录了 1 个分心念头。"]);
    assert.deepEqual(finals[0].payload_json, { sampled_frame_count: 1, distraction_count: 1, ended_by: "idle_limit" });
    const week = (await client.get("/review/weekly")).data.companion_sessions;
    assert.deepEqual(
      week.map((x) => [x.session_id, x.final_summary?.split("\n")[1]]),
      [[left.id, "你最后说：先写提纲"]],
    );

    // A page still connected keeps its session open however quiet it is; once it is gone the limit runs.
    const watched = (await client.post("/companion/sessions", { mode: "record_only", source_page: "standalone" })).data;
    const live = openSocket(idle, "/companion/ws", { cookie });
    await live.sendJson({ type: "session_init", session_id: watched.id, mode: "record_only" });
    await live.until((m) => m.event === "ready");
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS + 200));
    assert.equal((await client.get("/companion/sessions/active")).data?.id, watched.id);
    live.ws.close(1000);
    await live.closed;
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS / 3));
    assert.equal((await client.get("/companion/sessions/active")).data?.id, watched.id);
    await new Promise((resolve) => setTimeout(resolve, (IDLE_MS * 2) / 3 + 200));
    assert.equal((await client.get("/companion/sessions/active")).data, null);

    // Ended by its page first: that end and its summary stand.
    const ended = (await client.post("/companion/sessions", { mode: "interactive", source_page: "standalone" })).data;
    await client.post(`/companion/sessions/${ended.id}/end`, { summary_content: "这次陪伴进行了一段简短互动。" });
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS + 200));
    const kept = (await client.get(`/companion/sessions/${ended.id}`)).data.summaries;
    assert.deepEqual(
      kept.map((x) => x.content),
      ["这次陪伴进行了一段简短互动。"],
    );
  } finally {
    await idle.stop();
  }
});
