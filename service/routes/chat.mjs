// The user's one conversation with the assistant. Each message starts a turn that runs in the background;
// its events are stored with a sequence number so that a reader can reconnect and resume after the last
// one it saw. The assistant's words are deterministic, unless LARKSPAN_AI_URL and LARKSPAN_AI_MODEL name an
// OpenAI-compatible chat-completions endpoint, whose streamed reply is used instead.
import { HttpError, Reply, isPlainObject } from "../lib/http.mjs";
import { openEventStream } from "../lib/event-stream.mjs";
import { newId } from "../lib/crypto.mjs";
import { nowIso, ownedRow } from "../lib/db.mjs";

export const migrations = [
  {
    id: "chat-001-messages-turns-events",
    sql: `
      CREATE TABLE chat_threads (
        user_id TEXT PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
        id TEXT NOT NULL UNIQUE
      );
      CREATE TABLE chat_messages (
        position INTEGER PRIMARY KEY AUTOINCREMENT,
        id TEXT NOT NULL UNIQUE,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        role TEXT NOT NULL,
        content TEXT NOT NULL,
        turn_id TEXT,
        delivery_status TEXT,
        context TEXT,
        attachments TEXT NOT NULL DEFAULT '[]',
        artifacts TEXT NOT NULL DEFAULT '[]',
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL,
        finalized_at TEXT
      );
      CREATE INDEX chat_messages_user ON chat_messages(user_id, position);
      CREATE TABLE chat_turns (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        user_message_id TEXT NOT NULL,
        assistant_message_id TEXT NOT NULL,
        status TEXT NOT NULL,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX chat_turns_user ON chat_turns(user_id);
      CREATE TABLE chat_events (
        turn_id TEXT NOT NULL REFERENCES chat_turns(id) ON DELETE CASCADE,
        seq INTEGER NOT NULL,
        payload TEXT NOT NULL,
        PRIMARY KEY (turn_id, seq)
      );
    `,
  },
  {
    // A failed reply names its failure by a code, so that the interface words it in the user's language.
    id: "chat-002-message-error-code",
    sql: "ALTER TABLE chat_messages ADD COLUMN error_code TEXT;",
  },
];

const MESSAGE_LIMIT = 8000;
const CONTEXT_LIMIT = 8 * 1024;
const ATTACHMENTS_MAX = 10;
const ATTACHMENT_LIMIT = 16 * 1024;
const RUNNING_TURNS_MAX = 3;
const HISTORY_LIMIT_MAX = 100;
// One connection of the event stream lives at most this long; the reader resumes on a new one.
const STREAM_DEADLINE_MS = 10 * 60 * 1000;
const HEARTBEAT_MS = 15_000;
// Readers one turn may have at once (a page reads a turn once, and again when it resumes).
const READERS_PER_TURN_MAX = 10;
const DONE = "data: [DONE]\n\n";
// The pause between two streamed pieces of a deterministic reply; tests shorten or lengthen it.
const CHUNK_DELAY_MS = Number(process.env.LARKSPAN_CHAT_CHUNK_DELAY_MS ?? 60);
const CHUNK_SIZE = 6;
// A running turn's events are stored together once per turn of the event loop, or once this many wait,
// so that one transaction stays short.
const FLUSH_EVENTS = 200;
// The longest a streamed reply holds the event loop at a time.
const SLICE_MS = 0.5;
// The model path: one deadline for the whole reply (tests lower it), and bounds on the reply's text and on
// what the endpoint may send for it (the stream's framing, or one JSON reply with its escapes).
const MODEL_DEADLINE_MS = Number(process.env.LARKSPAN_AI_DEADLINE_MS) || 120_000;
const MODEL_REPLY_LIMIT = 64 * 1024;
const MODEL_BODY_LIMIT = 16 * MODEL_REPLY_LIMIT;
// What the user reads when the model path fails; the reason goes to the log.
const MODEL_FAILURE = { code: "assistant_unreachable", message: "The assistant is not reachable right now" };
const MODEL_HISTORY = 20;
const ACTIVE_RUN_STATUSES = new Set(["approval_required", "queued", "running"]);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const parseJson = (text, fallback) => {
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
};

// A body read whole, refused once it outgrows the limit.
async function readBounded(body, limit) {
  const decoder = new TextDecoder();
  let text = "";
  for await (const piece of body) {
    text += decoder.decode(piece, { stream: true });
    if (text.length > limit) throw new Error("The model's reply is too large");
  }
  return text + decoder.decode();
}

function boundedJson(value, limit, field) {
  const text = JSON.stringify(value);
  if (text.length > limit) throw new HttpError(413, "payload_too_large", { field });
  return text;
}

export function register(router, app) {
  const { db } = app;
  // Turns running in this process: their owner, their readers, and whether they were stopped (the history
  // cleared or the account deleted).
  const live = new Map();

  // Turns cut off by a restart can never finish: say so instead of leaving readers waiting forever. What
  // the reply had said is kept: its pieces are stored as they come (chunk events), and become the
  // message's text here.
  {
    const now = nowIso();
    for (const turn of db.prepare("SELECT * FROM chat_turns WHERE status IN ('queued', 'running')").all()) {
      const said = db
        .prepare("SELECT payload FROM chat_events WHERE turn_id = ? ORDER BY seq")
        .pluck()
        .all(turn.id)
        .map((payload) => parseJson(payload, null))
        .filter((event) => event?.type === "chunk" && typeof event.data?.content === "string")
        .map((event) => event.data.content)
        .join("");
      db.prepare("UPDATE chat_turns SET status = 'failed', updated_at = ? WHERE id = ?").run(now, turn.id);
      db.prepare(
        "UPDATE chat_messages SET delivery_status = 'failed', content = CASE WHEN ? != '' THEN ? ELSE content END, updated_at = ?, finalized_at = ? WHERE id = ?",
      ).run(said, said, now, now, turn.assistant_message_id);
      const seq = (db.prepare("SELECT MAX(seq) FROM chat_events WHERE turn_id = ?").pluck().get(turn.id) ?? 0) + 1;
      db.prepare("INSERT INTO chat_events (turn_id, seq, payload) VALUES (?, ?, ?)").run(
        turn.id,
        seq,
        JSON.stringify({ type: "task_failed", seq, data: { error: "The service restarted before this reply finished." } }),
      );
    }
  }

  const chatIdOf = (userId) => {
    const row = db.prepare("SELECT id FROM chat_threads WHERE user_id = ?").get(userId);
    if (row) return row.id;
    const id = newId();
    db.prepare("INSERT INTO chat_threads (user_id, id) VALUES (?, ?)").run(userId, id);
    return id;
  };

  // Device runs in stored artifacts are shown as they stand now, not as they stood when the turn ran.
  const freshArtifacts = (artifacts) =>
    artifacts.map((artifact) => {
      if (!isPlainObject(artifact) || artifact.artifact_type !== "device_run" || typeof artifact.run_id !== "string") return artifact;
      const run = db.prepare("SELECT * FROM device_runs WHERE id = ?").get(artifact.run_id);
      if (!run) return artifact;
      return {
        ...artifact,
        status: run.status,
        stdout: run.stdout,
        stderr: run.stderr,
        error_message: run.error_message,
      };
    });

  // A message whose reply is still streaming has its text so far in memory (see runTurn).
  const contentOf = (row) => {
    const state = row.delivery_status === "streaming" && row.turn_id ? live.get(row.turn_id) : undefined;
    return state && row.content === "" ? state.content : row.content;
  };

  const messageRecord = (row) => ({
    id: row.id,
    role: row.role,
    content: contentOf(row),
    turn_id: row.turn_id,
    delivery_status: row.delivery_status,
    created_at: row.created_at,
    updated_at: row.updated_at,
    finalized_at: row.finalized_at,
    ...(row.error_code ? { error_code: row.error_code } : {}),
    context: row.context === null ? null : parseJson(row.context, null),
    attachments: parseJson(row.attachments, []),
    artifacts: freshArtifacts(parseJson(row.artifacts, [])),
  });

  const turnRow = (ctx) => {
    return ownedRow(db, "chat_turns", ctx.user.id, ctx.params.id, "turn_not_found");
  };

  // A finished turn whose device run still waits or runs is waiting for the user's side.
  const turnStatus = (turn) => {
    if (turn.status !== "completed") return turn.status;
    const message = db.prepare("SELECT artifacts FROM chat_messages WHERE id = ?").get(turn.assistant_message_id);
    const runs = freshArtifacts(parseJson(message?.artifacts ?? "[]", [])).filter((a) => a?.artifact_type === "device_run");
    return runs.some((run) => ACTIVE_RUN_STATUSES.has(run.status)) ? "awaiting_input" : "completed";
  };

  const turnExists = db.prepare("SELECT 1 FROM chat_turns WHERE id = ?");
  const insertEvent = db.prepare("INSERT INTO chat_events (turn_id, seq, payload) VALUES (?, ?, ?)");
  // Whether the turn may still write: not stopped, and not gone with its history or its account while
  // the reply was being made (its rows are looked at when its events are stored).
  const running = (turnId) => {
    const state = live.get(turnId);
    return Boolean(state && !state.stopped && turnExists.get(turnId));
  };

  // Stores the turn's events that wait in memory in one transaction, then sends them: a reply of thousands
  // of small pieces costs a few commits, not one a piece, and what a reader was sent is always stored (it
  // is kept if the service dies). A turn whose rows are gone meanwhile stops and stores nothing.
  const storePending = db.transaction((turnId, pending) => {
    if (!turnExists.get(turnId)) return false;
    for (const { seq, text } of pending) insertEvent.run(turnId, seq, text);
    return true;
  });
  function flush(turnId) {
    const state = live.get(turnId);
    if (!state || state.pending.length === 0) return;
    const pending = state.pending;
    state.pending = [];
    if (state.stopped) return;
    if (!storePending(turnId, pending)) {
      state.stopped = true;
      return;
    }
    for (const { seq, payload } of pending) {
      state.stored = seq;
      if (payload.type === "chunk") state.content += payload.data.content;
      if (payload.type === "artifact") state.artifacts.push(payload.data);
      for (const listener of state.listeners) listener.event(seq, payload);
    }
  }

  // Queues one event of a running turn, stored and sent at the end of this turn of the event loop (or
  // once FLUSH_EVENTS wait); false once it may no longer write, so the reply stops.
  function emit(turnId, type, data, extra = {}) {
    const state = live.get(turnId);
    if (!state || state.stopped) return false;
    state.seq += 1;
    const payload = { type, seq: state.seq, data, ...extra };
    state.pending.push({ seq: state.seq, payload, text: JSON.stringify(payload) });
    if (state.pending.length >= FLUSH_EVENTS) flush(turnId);
    else if (state.pending.length === 1) setImmediate(flush, turnId);
    return true;
  }

  function endTurn(turnId) {
    const state = live.get(turnId);
    if (!state) return;
    flush(turnId);
    live.delete(turnId);
    for (const listener of state.listeners) listener.done();
  }

  // Stops the user's running turns: their readers end, a model still answering is hung up on, and nothing
  // more of them is written. Found in memory, not by their rows: an account's are gone before this runs.
  function stopTurnsOf(userId) {
    for (const [turnId, state] of [...live]) {
      if (state.userId !== userId) continue;
      state.stopped = true;
      state.abort.abort();
      endTurn(turnId);
    }
  }
  app.accountCleanups.push(stopTurnsOf);

  function updateAssistant(messageId, fields) {
    const now = nowIso();
    const sets = Object.keys(fields).map((k) => `${k} = @${k}`);
    db.prepare(`UPDATE chat_messages SET ${sets.join(", ")}, updated_at = @now WHERE id = @id`).run({ ...fields, now, id: messageId });
  }

  // The deterministic assistant: it looks at the user's tasks (its one tool), answers about them, keeps
  // the attached files, and asks a paired device for its process list.
  async function deterministicReply(turn, message, attachments, step) {
    step("status", { phase: "planning" });
    await sleep(CHUNK_DELAY_MS);
    step("status", { phase: "tool_running", tool: "vantel_task_list_tasks" });
    const tasks = db.prepare("SELECT title FROM tasks WHERE user_id = ? AND status = 'active' ORDER BY position, created_at").all(turn.user_id);
    await sleep(CHUNK_DELAY_MS);
    step("draft", { step_id: "answer", step_title: "Answer", attempt_kind: "content", attempt_id: "answer-1", content: "Drafting a short answer..." });
    step("think", { step_id: "answer", attempt_id: "answer-1", expectation_status: "aligned", next_action: "mark_step_done" });
    const quoted = message.length > 120 ? `${message.slice(0, 120)}…` : message;
    const lines = [`**Got it.** You wrote: “${quoted.replace(/\s+/g, " ")}”`, ""];
    if (tasks.length === 0) lines.push("You have no open tasks yet. Name one small thing you could start in five minutes.");
    else {
      lines.push(`You have ${tasks.length} open ${tasks.length === 1 ? "task" : "tasks"}. A good next step:`);
      lines.push("", `- Open “${tasks[0].title}” and do its smallest step`, "- Give it ten focused minutes", "- Come back and tell me how it went");
    }
    const links = message.match(/https?:\/\/[^\s<>()]+/g);
    if (links) lines.push("", `The link you shared: [${links[0]}](${links[0]})`);
    if (attachments.length) lines.push("", `I keep ${attachments.map((a) => `“${a.filename}”`).join(", ")} for this conversation.`);
    const artifacts = attachments
      .filter((a) => typeof a.filename === "string" && typeof a.file_path === "string")
      .map((a) => ({ artifact_type: "attachment", attachment: { filename: a.filename, content_type: a.content_type, file_path: a.file_path } }));
    const device = db.prepare("SELECT * FROM devices WHERE user_id = ? ORDER BY created_at LIMIT 1").get(turn.user_id);
    if (device) {
      const runId = newId();
      db.prepare(
        `INSERT INTO device_runs (id, device_id, run_type, status, request_payload, response_payload, created_at)
         VALUES (?, ?, 'list_processes', 'queued', '{}', '{}', ?)`,
      ).run(runId, device.id, nowIso());
      artifacts.push({
        artifact_type: "device_run",
        run_id: runId,
        device_id: device.id,
        tool: "list_processes",
        title: `Processes on ${device.name}`,
        summary: "List the processes the local agent manages",
        status: "queued",
      });
      lines.push("", `I asked ${device.name} for its process list.`);
    }
    for (const artifact of artifacts) step("artifact", artifact);
    step("status", { phase: "response" });
    const text = lines.join("\n");
    for (let i = 0; i < text.length; i += CHUNK_SIZE) {
      await sleep(CHUNK_DELAY_MS);
      if (!step("chunk", { content: text.slice(i, i + CHUNK_SIZE), chunk_index: i / CHUNK_SIZE })) return null;
    }
    return { text, artifacts };
  }

  // The model path: the conversation so far goes to the endpoint; its streamed words become chunks. The
  // request ends with the deadline, or through `abort` once the turn is stopped.
  async function modelReply(turn, step, abort) {
    const deadline = setTimeout(() => abort.abort(new DOMException("The model did not answer in time", "TimeoutError")), MODEL_DEADLINE_MS);
    try {
      return await askModel(turn, step, abort.signal);
    } finally {
      clearTimeout(deadline);
    }
  }

  async function askModel(turn, step, signal) {
    const url = process.env.LARKSPAN_AI_URL;
    const model = process.env.LARKSPAN_AI_MODEL;
    const history = db
      .prepare(
        "SELECT role, content FROM chat_messages WHERE user_id = ? AND position < (SELECT position FROM chat_messages WHERE id = ?) ORDER BY position DESC LIMIT ?",
      )
      .all(turn.user_id, turn.assistant_message_id, MODEL_HISTORY)
      .reverse()
      .filter((m) => m.content);
    const messages = [
      { role: "system", content: "You are Larkspan's action assistant. Help the user pick and finish the next small step. Answer in Markdown." },
      ...history.map((m) => ({ role: m.role === "assistant" ? "assistant" : "user", content: m.content })),
    ];
    step("status", { phase: "response" });
    const response = await fetch(url, {
      method: "POST",
      headers: { "Content-Type": "application/json", Accept: "text/event-stream" },
      body: JSON.stringify({ model, messages, stream: true }),
      signal,
    });
    if (!response.ok || !response.body) throw new Error(`The model answered ${response.status}`);
    let text = "";
    let index = 0;
    const add = (delta) => {
      if (typeof delta !== "string" || !delta) return true;
      text += delta;
      if (text.length > MODEL_REPLY_LIMIT) throw new Error("The model's reply is too large");
      return step("chunk", { content: delta, chunk_index: index++ });
    };
    // An endpoint that ignores the stream request answers with one JSON reply: its text is one chunk.
    if (/^application\/json\b/i.test(response.headers.get("content-type") ?? "")) {
      const body = await readBounded(response.body, MODEL_BODY_LIMIT);
      const content = parseJson(body, null)?.choices?.[0]?.message?.content;
      if (typeof content !== "string") throw new Error("The model's reply has no message content");
      return add(content) ? { text, artifacts: [] } : null;
    }
    const decoder = new TextDecoder();
    let buffer = "";
    // What the endpoint sent ahead is read without a turn of the event loop in between; the reply gives
    // the loop up every SLICE_MS, so a fast stream never holds up other users' requests.
    let sliceStart = performance.now();
    for await (const piece of response.body) {
      buffer += decoder.decode(piece, { stream: true }).replace(/\r\n/g, "\n");
      let end;
      while ((end = buffer.indexOf("\n\n")) >= 0) {
        if (performance.now() - sliceStart >= SLICE_MS) {
          await new Promise((resolve) => setImmediate(resolve));
          sliceStart = performance.now();
        }
        const frame = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const data = frame
          .split("\n")
          .filter((line) => line.startsWith("data:"))
          .map((line) => line.slice(5).trim())
          .join("\n");
        if (!data) continue;
        if (data === "[DONE]") return { text, artifacts: [] };
        if (!add(parseJson(data, null)?.choices?.[0]?.delta?.content)) return null;
      }
      // What is left is one unfinished frame.
      if (buffer.length > MODEL_BODY_LIMIT) throw new Error("The model's reply is too large");
    }
    return { text, artifacts: [] };
  }

  async function runTurn(turn, message, attachments) {
    const useModel = Boolean(process.env.LARKSPAN_AI_URL && process.env.LARKSPAN_AI_MODEL);
    // Each piece is stored once, as its chunk event; the message gets the whole text when the reply ends
    // (or, after a crash, from the pieces at the next start). Rewriting the message on every piece
    // would write the reply over and over, in all as much as its length squared.
    let streaming = false;
    const step = (type, data) => {
      if (!emit(turn.id, type, data)) return false;
      if (type === "chunk" && !streaming) {
        streaming = true;
        updateAssistant(turn.assistant_message_id, { delivery_status: "streaming" });
      }
      return true;
    };
    if (!running(turn.id)) return endTurn(turn.id);
    const { abort } = live.get(turn.id);
    try {
      db.prepare("UPDATE chat_turns SET status = 'running', updated_at = ? WHERE id = ?").run(nowIso(), turn.id);
      emit(turn.id, "meta", { assistant_message_id: turn.assistant_message_id, chat_id: chatIdOf(turn.user_id) });
      step("status", { phase: "routing" });
      const result = useModel ? await modelReply(turn, step, abort) : await deterministicReply(turn, message, attachments, step);
      // The pieces are stored before the reply is marked whole.
      flush(turn.id);
      if (!result || !running(turn.id)) return;
      const finalizedAt = nowIso();
      updateAssistant(turn.assistant_message_id, {
        content: result.text,
        delivery_status: "completed",
        artifacts: JSON.stringify(result.artifacts),
        finalized_at: finalizedAt,
      });
      db.prepare("UPDATE chat_turns SET status = 'completed', updated_at = ? WHERE id = ?").run(finalizedAt, turn.id);
      step("snapshot", {
        content: result.text,
        delivery_status: "completed",
        artifacts: result.artifacts,
        assistant_message_id: turn.assistant_message_id,
        finalized_at: finalizedAt,
        step_complete: true,
      });
      step("status", { phase: "done" });
      step("final", { answer: result.text });
    } catch (error) {
      flush(turn.id);
      if (!running(turn.id)) return;
      const now = nowIso();
      const cause = error instanceof Error && error.cause ? (error.cause.code ?? error.cause.message) : null;
      const reason = (error instanceof Error ? error.message : String(error)) + (cause ? ` (${cause})` : "");
      if (useModel) {
        // The user reads a short text that the interface words; the reason is for the log and the console.
        console.error(`service: model reply of turn ${turn.id} failed: ${reason}`);
        updateAssistant(turn.assistant_message_id, {
          content: MODEL_FAILURE.message,
          error_code: MODEL_FAILURE.code,
          delivery_status: "failed",
          finalized_at: now,
        });
      } else updateAssistant(turn.assistant_message_id, { delivery_status: "failed", finalized_at: now });
      db.prepare("UPDATE chat_turns SET status = 'failed', updated_at = ? WHERE id = ?").run(now, turn.id);
      const data = useModel ? { ...MODEL_FAILURE, detail: reason } : { message: reason };
      emit(turn.id, "error", data, { trace_id: turn.id });
    } finally {
      endTurn(turn.id);
    }
  }

  router.post("/chat/turns", (ctx) => {
    const body = ctx.body;
    if (!isPlainObject(body)) throw new HttpError(422, "invalid_body");
    const message = typeof body.message === "string" ? body.message.trim() : "";
    if (!message) throw new HttpError(422, "validation_failed", { field: "message" });
    if (message.length > MESSAGE_LIMIT) throw new HttpError(422, "validation_failed", { field: "message" });
    let context = null;
    if (body.context !== undefined && body.context !== null) {
      if (!isPlainObject(body.context)) throw new HttpError(422, "validation_failed", { field: "context" });
      context = boundedJson(body.context, CONTEXT_LIMIT, "context");
    }
    const attachments = body.attachments ?? [];
    if (!Array.isArray(attachments) || attachments.length > ATTACHMENTS_MAX || !attachments.every(isPlainObject)) {
      throw new HttpError(422, "validation_failed", { field: "attachments" });
    }
    for (const attachment of attachments) {
      boundedJson(attachment, ATTACHMENT_LIMIT, "attachments");
      if (typeof attachment.filename !== "string" || !attachment.filename.trim()) {
        throw new HttpError(422, "validation_failed", { field: "attachments" });
      }
      // A file the turn refers to must be one of the caller's own uploads.
      if (attachment.file_path !== undefined) {
        const own = db.prepare("SELECT 1 FROM uploads WHERE user_id = ? AND file_path = ?").get(ctx.user.id, attachment.file_path);
        if (!own) throw new HttpError(422, "attachment_not_found");
      }
    }
    const running = db.prepare("SELECT COUNT(*) FROM chat_turns WHERE user_id = ? AND status IN ('queued', 'running')").pluck().get(ctx.user.id);
    if (running >= RUNNING_TURNS_MAX) throw new HttpError(429, "too_many_turns");

    const now = nowIso();
    const turn = { id: newId(), user_id: ctx.user.id, user_message_id: newId(), assistant_message_id: newId() };
    const insert = db.prepare(
      `INSERT INTO chat_messages (id, user_id, role, content, turn_id, delivery_status, context, attachments, created_at, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`,
    );
    db.transaction(() => {
      chatIdOf(ctx.user.id);
      insert.run(turn.user_message_id, ctx.user.id, "user", message, turn.id, "completed", context, JSON.stringify(attachments), now, now);
      insert.run(turn.assistant_message_id, ctx.user.id, "assistant", "", turn.id, "queued", context, "[]", now, now);
      db.prepare(
        "INSERT INTO chat_turns (id, user_id, user_message_id, assistant_message_id, status, created_at, updated_at) VALUES (?, ?, ?, ?, 'queued', ?, ?)",
      ).run(turn.id, ctx.user.id, turn.user_message_id, turn.assistant_message_id, now, now);
    })();
    live.set(turn.id, {
      userId: ctx.user.id,
      seq: 0,
      listeners: new Set(),
      stopped: false,
      abort: new AbortController(),
      content: "",
      artifacts: [],
      // Events not stored (nor sent) yet, and the sequence number of the last one stored.
      pending: [],
      stored: 0,
    });
    setImmediate(() =>
      runTurn(turn, message, attachments).catch((error) => {
        console.error("service: a chat turn failed", error);
        endTurn(turn.id);
      }),
    );
    return new Reply({
      status: 201,
      json: { turn_id: turn.id, user_message_id: turn.user_message_id, assistant_message_id: turn.assistant_message_id, status: "queued" },
    });
  });

  router.get("/chat/turns/:id", (ctx) => {
    const turn = turnRow(ctx);
    return {
      turn_id: turn.id,
      status: turnStatus(turn),
      user_message_id: turn.user_message_id,
      assistant_message_id: turn.assistant_message_id,
      // Every reply here runs as the turn's one long-running task, which has the turn's id.
      current_execution_kind: "system2",
      current_execution_id: turn.id,
      anchor_task_id: null,
      created_at: turn.created_at,
      updated_at: turn.updated_at,
    };
  });

  // The turn's events as a stream: stored ones after `after_seq`, then live ones until the turn ends. With
  // `attempt_id`, events of other attempts are left out.
  function turnEvents(ctx, turn) {
    const afterText = ctx.query.get("after_seq");
    const after = afterText === null ? 0 : Number(afterText);
    if (!Number.isSafeInteger(after) || after < 0) throw new HttpError(422, "validation_failed", { field: "after_seq" });

    const attempt = ctx.query.get("attempt_id")?.trim() || null;
    const ofAttempt = (payload) => attempt === null || [payload.attempt_id, payload.data?.attempt_id].every((id) => id === undefined || id === attempt);
    let heartbeat;
    let deadline;
    const state = live.get(turn.id);
    const stream = openEventStream(ctx, {
      kind: `turn:${turn.id}`,
      cap: READERS_PER_TURN_MAX,
      refusal: "too_many_readers",
      onEnd: () => {
        clearInterval(heartbeat);
        clearTimeout(deadline);
        state?.listeners.delete(listener);
      },
    });
    const write = (seq, payload) => ofAttempt(payload) && stream.write(`id: ${seq}\ndata: ${JSON.stringify(payload)}\n\n`);
    let afterLive = after;
    const listener = {
      event: (seq, payload) => {
        if (seq > afterLive) write(seq, payload);
      },
      done: () => stream.end(DONE),
    };
    if (state && afterText === null) {
      // A reader that comes without a sequence number to a running turn gets what was said so far as one
      // snapshot, then the events that follow it.
      write(state.stored, {
        type: "snapshot",
        seq: state.stored,
        data: { content: state.content, delivery_status: "streaming", artifacts: state.artifacts, assistant_message_id: turn.assistant_message_id },
      });
      afterLive = state.stored;
    } else {
      // Stored events first (those waiting in memory are stored now); a live turn then feeds this reader
      // until it ends.
      flush(turn.id);
      for (const row of db.prepare("SELECT seq, payload FROM chat_events WHERE turn_id = ? AND seq > ? ORDER BY seq").all(turn.id, after)) {
        write(row.seq, JSON.parse(row.payload));
      }
    }
    if (!state) stream.end(DONE);
    else if (!stream.ended) {
      // Unless it was cut off while catching up.
      state.listeners.add(listener);
      heartbeat = setInterval(() => stream.write(": keep-alive\n\n"), HEARTBEAT_MS);
      deadline = setTimeout(() => stream.end(), STREAM_DEADLINE_MS);
    }
    return stream.reply;
  }

  router.get("/chat/turns/:id/events", (ctx) => turnEvents(ctx, turnRow(ctx)));

  // The long-running task that carries a turn's reply: its record, and its events as the turn's.
  const taskRow = (ctx) => ownedRow(db, "chat_turns", ctx.user.id, ctx.params.id, "task_not_found");

  router.get("/system2/tasks/:id", (ctx) => {
    const turn = taskRow(ctx);
    flush(turn.id);
    const lastStep = db
      .prepare(
        "SELECT json_extract(payload, '$.data.step_id') FROM chat_events WHERE turn_id = ? AND json_extract(payload, '$.data.step_id') IS NOT NULL ORDER BY seq DESC LIMIT 1",
      )
      .pluck()
      .get(turn.id);
    const task = {
      task_id: turn.id,
      status: turnStatus(turn),
      chat_id: chatIdOf(turn.user_id),
      current_step_id: lastStep ?? null,
      trace_id: turn.id,
      created_at: turn.created_at,
      updated_at: turn.updated_at,
    };
    if (ctx.query.get("include_variables") !== "true") return task;
    const question = db.prepare("SELECT content FROM chat_messages WHERE id = ?").pluck().get(turn.user_message_id);
    return { ...task, variables: { user_message_id: turn.user_message_id, assistant_message_id: turn.assistant_message_id, message: question ?? null } };
  });

  router.get("/system2/tasks/:id/events", (ctx) => turnEvents(ctx, taskRow(ctx)));

  router.get("/chat/history", (ctx) => {
    const limitText = ctx.query.get("limit");
    const limit = limitText === null ? 20 : Number(limitText);
    if (!Number.isInteger(limit) || limit < 1 || limit > HISTORY_LIMIT_MAX) throw new HttpError(422, "validation_failed", { field: "limit" });
    const beforeId = ctx.query.get("before_id");
    let beforePosition = Number.MAX_SAFE_INTEGER;
    if (beforeId) {
      const row = db.prepare("SELECT position FROM chat_messages WHERE id = ? AND user_id = ?").get(beforeId, ctx.user.id);
      if (!row) return { chat_id: chatIdOf(ctx.user.id), messages: [], has_more: false };
      beforePosition = row.position;
    }
    const rows = db
      .prepare("SELECT * FROM chat_messages WHERE user_id = ? AND position < ? ORDER BY position DESC LIMIT ?")
      .all(ctx.user.id, beforePosition, limit + 1);
    const hasMore = rows.length > limit;
    return { chat_id: chatIdOf(ctx.user.id), messages: rows.slice(0, limit).reverse().map(messageRecord), has_more: hasMore };
  });

  router.delete("/chat/history", (ctx) => {
    stopTurnsOf(ctx.user.id);
    db.transaction(() => {
      db.prepare("DELETE FROM chat_turns WHERE user_id = ?").run(ctx.user.id);
      db.prepare("DELETE FROM chat_messages WHERE user_id = ?").run(ctx.user.id);
    })();
    return { ok: true };
  });
}
