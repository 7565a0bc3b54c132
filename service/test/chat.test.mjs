import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import { Client, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService([], { env: { LARKSPAN_CHAT_CHUNK_DELAY_MS: "2", LARKSPAN_INGEST_PROCESSING_MS: "300" } })));
after(() => service.stop());

async function signedIn() {
  const client = new Client(service);
  await client.register(uniqueEmail("chat"));
  return client;
}

// Reads a whole event stream the way a browser would, with the client's cookies.
async function readEvents(client, turnId, afterSeq, path = `/chat/turns/${turnId}/events`) {
  const query = afterSeq === undefined ? "" : `?after_seq=${afterSeq}`;
  const res = await client.get(`${path}${query}`);
  assert.equal(res.status, 200);
  assert.match(res.headers.get("content-type"), /^text\/event-stream/);
  const frames = res.text.split("\n\n").filter(Boolean);
  const data = frames.map((f) =>
    f
      .split("\n")
      .find((l) => l.startsWith("data: "))
      .slice(6),
  );
  assert.equal(data.at(-1), "[DONE]", "every stream ends with [DONE]");
  const events = data.slice(0, -1).map((d) => JSON.parse(d));
  for (const frame of frames.slice(0, -1)) assert.match(frame, /^id: \d+\n/);
  return events;
}

async function finished(client, turnId) {
  const deadline = Date.now() + 10_000;
  while ((await client.get(`/chat/turns/${turnId}`)).data.status === "running" || (await client.get(`/chat/turns/${turnId}`)).data.status === "queued") {
    if (Date.now() > deadline) throw new Error("turn did not finish");
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function upload(client, name, type, text) {
  const form = new FormData();
  form.append("file", new Blob([text], { type }), name);
  return client.request("POST", "/uploads/ingest", { body: form });
}

test("chat: a turn streams phases, a tool, artifacts and chunks that add up to the final answer, and is kept in the history", async () => {
  const client = await signedIn();
  const file = await upload(client, "photo.png", "image/png", "png-bytes");
  assert.equal(file.status, 201);
  const attachment = { filename: "photo.png", content_type: "image/png", file_path: file.data.file_path };
  const context = { source: "today_starter", task_title: "Write report" };
  const created = await client.post("/chat/turns", { message: "Help me start https://example.com/a", context, attachments: [attachment] });
  assert.equal(created.status, 201);
  const { turn_id, user_message_id, assistant_message_id } = created.data;

  await finished(client, turn_id);
  const events = await readEvents(client, turn_id);
  assert.deepEqual(
    events.map((e) => e.seq),
    events.map((_, i) => i + 1),
    "sequence numbers count up from 1",
  );
  assert.equal(events[0].type, "meta");
  assert.equal(events[0].data.assistant_message_id, assistant_message_id);
  const phases = events.filter((e) => e.type === "status").map((e) => e.data.phase);
  assert.deepEqual(phases, ["routing", "planning", "tool_running", "response", "done"]);
  assert.equal(events.find((e) => e.data.phase === "tool_running").data.tool, "vantel_task_list_tasks");
  const artifact = events.find((e) => e.type === "artifact");
  assert.deepEqual(artifact.data, { artifact_type: "attachment", attachment });
  const streamed = events
    .filter((e) => e.type === "chunk")
    .map((e) => e.data.content)
    .join("");
  const final = events.find((e) => e.type === "final").data.answer;
  assert.equal(streamed, final);
  assert.match(final, /\[https:\/\/example\.com\/a\]\(https:\/\/example\.com\/a\)/);
  assert.equal(events.find((e) => e.type === "snapshot").data.delivery_status, "completed");

  const history = await client.get("/chat/history?limit=20");
  assert.equal(history.status, 200);
  assert.ok(history.data.chat_id);
  assert.equal(history.data.has_more, false);
  const [user, assistant] = history.data.messages;
  assert.deepEqual(
    [user.id, user.role, user.content, user.context, user.attachments],
    [user_message_id, "user", "Help me start https://example.com/a", context, [attachment]],
  );
  assert.deepEqual([assistant.id, assistant.delivery_status, assistant.content, assistant.turn_id], [assistant_message_id, "completed", final, turn_id]);
  assert.equal((await client.get(`/chat/turns/${turn_id}`)).data.status, "completed");

  // A reader that resumes after a sequence number gets exactly the rest.
  const rest = await readEvents(client, turn_id, 5);
  assert.deepEqual(rest, events.slice(5));
  assert.equal((await client.get(`/chat/turns/${turn_id}/events?after_seq=-1`)).status, 422);
});

test("chat: readers joining a running turn get the rest after their sequence number, or a snapshot of what was said so far", async () => {
  // Paced so that the turn is surely still running when the readers join, however busy the machine.
  const paced = await startService([], { env: { LARKSPAN_CHAT_CHUNK_DELAY_MS: "40" } });
  try {
    const client = new Client(paced);
    await client.register(uniqueEmail("chat"));
    const { turn_id } = (await client.post("/chat/turns", { message: "x".repeat(400) })).data;
    const [resumed, joined] = await Promise.all([
      readEvents(client, turn_id, 2),
      new Promise((r) => setTimeout(r, 60)).then(() => readEvents(client, turn_id)),
    ]);
    checkJoined(resumed, joined);
  } finally {
    await paced.stop();
  }
});

function checkJoined(resumed, joined) {
  assert.equal(resumed[0].seq, 3);
  assert.equal(resumed.at(-1).type, "final");
  assert.equal(joined[0].type, "snapshot");
  assert.equal(joined[0].data.delivery_status, "streaming");
  const seqs = joined.map((e) => e.seq);
  assert.ok(
    seqs.every((s, i) => i === 0 || s > seqs[i - 1]),
    "sequence numbers rise",
  );
  const rest = joined
    .slice(1)
    .filter((e) => e.type === "chunk")
    .map((e) => e.data.content)
    .join("");
  assert.equal(joined[0].data.content + rest, joined.at(-1).data.answer, "snapshot and later chunks make the whole reply");
}

test("chat: history pages backwards by before_id, clearing empties it, and nothing crosses accounts", async () => {
  const owner = await signedIn();
  const other = await signedIn();
  const turns = [];
  for (const message of ["one", "two", "three"]) {
    const { turn_id } = (await owner.post("/chat/turns", { message })).data;
    await finished(owner, turn_id);
    turns.push(turn_id);
  }
  const newest = await owner.get("/chat/history?limit=2");
  assert.deepEqual(
    newest.data.messages.map((m) => m.role),
    ["user", "assistant"],
  );
  assert.equal(newest.data.messages[0].content, "three");
  assert.equal(newest.data.has_more, true);
  const older = await owner.get(`/chat/history?limit=20&before_id=${newest.data.messages[0].id}`);
  assert.deepEqual(
    older.data.messages.filter((m) => m.role === "user").map((m) => m.content),
    ["one", "two"],
  );
  assert.equal(older.data.has_more, false);

  for (const path of [`/chat/turns/${turns[0]}`, `/chat/turns/${turns[0]}/events`]) assert.equal((await other.get(path)).status, 404);
  assert.deepEqual((await other.get("/chat/history")).data.messages, []);
  assert.deepEqual((await other.get(`/chat/history?before_id=${newest.data.messages[0].id}`)).data.messages, []);
  assert.equal((await owner.get("/chat/history?limit=0")).status, 422);

  assert.equal((await owner.delete("/chat/history")).status, 200);
  assert.deepEqual((await owner.get("/chat/history")).data.messages, []);
  assert.equal((await owner.get(`/chat/turns/${turns[0]}`)).status, 404);
});

test("chat: turn requests are checked", async () => {
  const owner = await signedIn();
  const other = await signedIn();
  const foreign = await upload(other, "theirs.png", "image/png", "x");
  const cases = [
    [{}, 422],
    [{ message: "   " }, 422],
    [{ message: "x".repeat(8001) }, 422],
    [{ message: "hi", context: "today" }, 422],
    [{ message: "hi", context: { blob: "x".repeat(9000) } }, 413],
    [{ message: "hi", attachments: "file" }, 422],
    [{ message: "hi", attachments: [{ file_path: "uploads/x" }] }, 422],
    [{ message: "hi", attachments: Array.from({ length: 11 }, () => ({ filename: "a" })) }, 422],
    [{ message: "hi", attachments: [{ filename: "theirs.png", file_path: foreign.data.file_path }] }, 422],
  ];
  for (const [body, status] of cases) assert.equal((await owner.post("/chat/turns", body)).status, status, JSON.stringify(body).slice(0, 80));
  const anonymous = new Client(service);
  await anonymous.csrf();
  assert.equal((await anonymous.post("/chat/turns", { message: "hi" })).status, 401);
});

test("chat: with a paired device the reply carries a device run, and the turn waits for it", async () => {
  const client = await signedIn();
  const { device } = (await client.post("/devices/pair", { name: "Desk" })).data;
  const { turn_id } = (await client.post("/chat/turns", { message: "what runs on my machine?" })).data;
  await finished(client, turn_id);
  const events = await readEvents(client, turn_id);
  const run = events.find((e) => e.type === "artifact" && e.data.artifact_type === "device_run").data;
  assert.equal(run.device_id, device.id);
  assert.equal(run.status, "queued");
  assert.equal((await client.get(`/chat/turns/${turn_id}`)).data.status, "awaiting_input");
  const fetched = await client.get(`/devices/${device.id}/runs/${run.run_id}`);
  assert.equal(fetched.data.status, "queued");
});

test("uploads: documents are processed by a job the caller polls; images are ready at once", async () => {
  const client = await signedIn();
  const other = await signedIn();
  const image = await upload(client, "pic.jpg", "image/jpeg", "jpg");
  assert.equal(image.data.status, "ready");
  assert.equal(image.data.job_id, undefined);
  assert.equal(image.data.material_ref.external_ref.file_path, image.data.file_path);

  const doc = await upload(client, "notes.md", "", "# Notes\n\nfirst step");
  assert.equal(doc.status, 201);
  assert.equal(doc.data.status, "processing");
  assert.ok(doc.data.job_id);
  assert.equal(doc.data.data.file_path, doc.data.file_path);
  let job = (await client.get(`/uploads/jobs/${doc.data.job_id}`)).data;
  const deadline = Date.now() + 30000;
  while (job.status === "processing" && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 100));
    job = (await client.get(`/uploads/jobs/${doc.data.job_id}`)).data;
  }
  assert.equal(job.status, "completed");
  assert.equal(job.result_ids.length, 1);
  assert.deepEqual(job.result_data.memory_ids, job.result_ids);
  assert.equal(job.material_ref.status, "ready");
  assert.equal((await other.get(`/uploads/jobs/${doc.data.job_id}`)).status, 404);

  const bad = new FormData();
  bad.append("file", new Blob(["x"]), "a.md");
  bad.append("tags", "{not json");
  assert.equal((await client.request("POST", "/uploads/ingest", { body: bad })).status, 422);
  assert.equal((await client.request("POST", "/uploads/ingest", { body: new FormData() })).status, 422);
});

test("chat: with a model endpoint configured, the model's streamed words are the reply", async () => {
  const seen = [];
  const model = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      seen.push(JSON.parse(body));
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      for (const word of ["Hello", " from", " the model"]) {
        res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: word } }] })}\n\n`);
      }
      res.end("data: [DONE]\n\n");
    });
  });
  await new Promise((resolve) => model.listen(0, "127.0.0.1", resolve));
  const withModel = await startService([], {
    env: { LARKSPAN_AI_URL: `http://127.0.0.1:${model.address().port}/v1/chat/completions`, LARKSPAN_AI_MODEL: "tiny" },
  });
  try {
    const client = new Client(withModel);
    await client.register(uniqueEmail("model"));
    const { turn_id } = (await client.post("/chat/turns", { message: "Say hello" })).data;
    await finished(client, turn_id);
    const events = await readEvents(client, turn_id);
    assert.deepEqual(
      events.filter((e) => e.type === "chunk").map((e) => e.data.content),
      ["Hello", " from", " the model"],
    );
    assert.equal(events.find((e) => e.type === "final").data.answer, "Hello from the model");
    assert.equal(seen[0].model, "tiny");
    assert.equal(seen[0].stream, true);
    assert.deepEqual(seen[0].messages.at(-1), { role: "user", content: "Say hello" });

    // A model that fails ends the turn with an error event, and the message is marked failed.
    model.removeAllListeners("request");
    model.on("request", (req, res) => {
      res.writeHead(500);
      res.end();
    });
    const failed = (await client.post("/chat/turns", { message: "again" })).data;
    await finished(client, failed.turn_id);
    const failedEvents = await readEvents(client, failed.turn_id);
    assert.equal(failedEvents.at(-1).type, "error");
    const history = await client.get("/chat/history");
    assert.equal(history.data.messages.at(-1).delivery_status, "failed");
  } finally {
    await withModel.stop();
    await new Promise((resolve) => model.close(resolve));
  }
});

test("chat: a turn's reply runs as its long-running task, read and replayed by attempt, for its owner only", async () => {
  const client = await signedIn();
  const { turn_id } = (await client.post("/chat/turns", { message: "plan my morning" })).data;
  await finished(client, turn_id);
  const turn = (await client.get(`/chat/turns/${turn_id}`)).data;
  assert.deepEqual([turn.current_execution_kind, turn.current_execution_id, turn.anchor_task_id], ["system2", turn_id, null]);

  const task = (await client.get(`/system2/tasks/${turn_id}`)).data;
  assert.deepEqual(
    { id: task.task_id, status: task.status, step: task.current_step_id, trace: task.trace_id, variables: task.variables },
    { id: turn_id, status: "completed", step: "answer", trace: turn_id, variables: undefined },
  );
  assert.equal(task.chat_id, (await client.get("/chat/history")).data.chat_id);
  const withVariables = (await client.get(`/system2/tasks/${turn_id}?include_variables=true`)).data;
  assert.equal(withVariables.variables.message, "plan my morning");

  const all = await readEvents(client, turn_id, undefined, `/system2/tasks/${turn_id}/events`);
  assert.deepEqual(all, await readEvents(client, turn_id));
  const later = await readEvents(client, turn_id, 3, `/system2/tasks/${turn_id}/events`);
  assert.deepEqual(
    later,
    all.filter((event) => event.seq > 3),
  );
  const attempt = (id) => readEvents(client, turn_id, undefined, `/system2/tasks/${turn_id}/events?attempt_id=${id}`);
  const ofAnswer = await attempt("answer-1");
  assert.deepEqual(
    ofAnswer.filter((event) => event.data?.attempt_id).map((event) => event.type),
    ["draft", "think"],
  );
  assert.equal(
    (await attempt("other")).some((event) => event.data?.attempt_id),
    false,
  );

  const stranger = await signedIn();
  for (const path of [`/system2/tasks/${turn_id}`, `/system2/tasks/${turn_id}/events`]) assert.equal((await stranger.get(path)).status, 404);
});

// A port nothing listens on yet: the endpoint is down until the fake model takes it.
async function freePort() {
  const probe = http.createServer();
  await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

const sse = (content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`;

test("chat: the model path's failures read as one short text kept in the history; a JSON reply and a fast long stream are whole replies", async () => {
  const port = await freePort();
  const hanging = new Set();
  let answer = () => {};
  const model = http.createServer((req, res) => {
    req.resume();
    req.on("end", () => answer(req, res));
  });
  const withModel = await startService([], {
    env: { LARKSPAN_AI_URL: `http://127.0.0.1:${port}/v1/chat/completions`, LARKSPAN_AI_MODEL: "tiny", LARKSPAN_AI_DEADLINE_MS: "2000" },
  });
  const long = Array.from({ length: 1500 }, (_, i) => `word${String(i).padStart(5, "0")} `).join("");
  assert.equal(long.length, 15_000);
  const cases = [
    ["an endpoint that is down", null, null],
    ["an endpoint that answers 500", (req, res) => res.writeHead(500).end("boom"), null],
    ["an endpoint that never answers", (req, res) => hanging.add(res), null],
    [
      "an endpoint that stalls mid-stream",
      (req, res) => (res.writeHead(200, { "Content-Type": "text/event-stream" }), res.write(sse("Half")), hanging.add(res)),
      null,
    ],
    [
      "one JSON reply instead of a stream",
      (req, res) =>
        res
          .writeHead(200, { "Content-Type": "application/json" })
          .end(JSON.stringify({ choices: [{ message: { role: "assistant", content: "Whole **answer**" } }] })),
      "Whole **answer**",
    ],
    [
      "15,000 characters streamed in one go",
      (req, res) => {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        // One word a frame, all at once: the stream's framing is several times the size of the text.
        res.end(
          long
            .split(/(?<= )/)
            .map(sse)
            .join("") + "data: [DONE]\n\n",
        );
      },
      long,
    ],
  ];
  try {
    const client = new Client(withModel);
    await client.register(uniqueEmail("model-path"));
    for (const [name, handler, reply] of cases) {
      if (handler) {
        answer = handler;
        if (!model.listening) await new Promise((resolve) => model.listen(port, "127.0.0.1", resolve));
      }
      const { turn_id, assistant_message_id } = (await client.post("/chat/turns", { message: `Try ${name}` })).data;
      await finished(client, turn_id);
      const events = await readEvents(client, turn_id);
      const stored = (await client.get("/chat/history")).data.messages.find((m) => m.id === assistant_message_id);
      if (reply === null) {
        const error = events.at(-1);
        assert.equal(error.type, "error", name);
        assert.equal(error.data.code, "assistant_unreachable", name);
        assert.equal(error.data.message, "The assistant is not reachable right now", name);
        assert.ok(error.data.detail, name);
        // The technical reason is the log's, never the user's text.
        assert.ok(withModel.log().includes(`model reply of turn ${turn_id} failed: ${error.data.detail}`), name);
        assert.deepEqual(
          [stored.delivery_status, stored.error_code, stored.content],
          ["failed", "assistant_unreachable", "The assistant is not reachable right now"],
          name,
        );
      } else {
        const final = events.find((e) => e.type === "final")?.data.answer;
        const chunks = events
          .filter((e) => e.type === "chunk")
          .map((e) => e.data.content)
          .join("");
        assert.deepEqual([final === reply, chunks === reply, stored.content === reply], [true, true, true], `${name}: ${events.at(-1).type} ${final?.length}`);
        assert.deepEqual([stored.delivery_status, "error_code" in stored], ["completed", false], name);
      }
    }
  } finally {
    for (const res of hanging) res.destroy();
    await withModel.stop();
    if (model.listening) await new Promise((resolve) => model.close(resolve));
  }
});
