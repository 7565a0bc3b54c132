// Companion sessions: a session keeps the events the companion page records (transcripts, frame
// metadata, notes), its running and final summaries and the chat messages linked to it. A user has at
// most one open session; starting a new one ends the old, and one left idle past IDLE_LIMIT_MS is ended
// with a summary of its own. The live socket /companion/ws answers with scripted events: a ready
// signal, a spoken reply to each transcript in interactive mode, a key moment for each transcript and
// for the first frame sample, and a running summary of what was heard.
import { HttpError, isPlainObject } from "../lib/http.mjs";
import { nowIso, ownedRow } from "../lib/db.mjs";
import { newId } from "../lib/crypto.mjs";
import { jsonMessage, registerSocket, sendJson as send } from "../lib/websocket.mjs";
import { ownedTaskRow } from "../lib/tasks.mjs";
import { invalidField } from "../lib/validate.mjs";

export const migrations = [
  {
    id: "companion-001-sessions",
    sql: `
      CREATE TABLE companion_sessions (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        mode TEXT NOT NULL,
        source_page TEXT NOT NULL,
        related_task_id TEXT REFERENCES tasks(id) ON DELETE SET NULL,
        started_at TEXT NOT NULL,
        ended_at TEXT
      );
      CREATE INDEX companion_sessions_user ON companion_sessions(user_id, ended_at, started_at);
      CREATE TABLE companion_events (
        seq INTEGER PRIMARY KEY AUTOINCREMENT,
        id TEXT NOT NULL UNIQUE,
        session_id TEXT NOT NULL REFERENCES companion_sessions(id) ON DELETE CASCADE,
        event_type TEXT NOT NULL,
        source TEXT NOT NULL,
        content TEXT NOT NULL,
        payload_json TEXT,
        created_at TEXT NOT NULL
      );
      CREATE INDEX companion_events_session ON companion_events(session_id, seq);
      CREATE TABLE companion_summaries (
        seq INTEGER PRIMARY KEY AUTOINCREMENT,
        id TEXT NOT NULL UNIQUE,
        session_id TEXT NOT NULL REFERENCES companion_sessions(id) ON DELETE CASCADE,
        summary_type TEXT NOT NULL,
        content TEXT NOT NULL,
        payload_json TEXT,
        created_at TEXT NOT NULL
      );
      CREATE TABLE companion_message_links (
        seq INTEGER PRIMARY KEY AUTOINCREMENT,
        id TEXT NOT NULL UNIQUE,
        session_id TEXT NOT NULL REFERENCES companion_sessions(id) ON DELETE CASCADE,
        chat_message_id TEXT NOT NULL,
        relation_type TEXT NOT NULL,
        linked_at TEXT NOT NULL,
        UNIQUE (session_id, chat_message_id, relation_type)
      );
    `,
  },
];

const MODES = ["interactive", "record_only"];
const EVENT_TYPES = ["status", "transcript", "mode_change", "frame_observation", "note", "user_message"];
const SOURCES = ["system", "microphone", "camera", "user", "assistant"];
const SUMMARY_TYPES = ["final", "running"];
const RELATIONS = ["context", "followup", "summary_source"];
const MAX_CONTENT = 20_000;
const MAX_PAYLOAD_CHARS = 16 * 1024;
const MAX_EVENTS_PER_SESSION = 5000;
const DEFAULT_LIMIT = 100;
const MAX_LIMIT = 1000;
// A session with no event, no summary and no live channel for this long was left behind by a page that
// could not end it (the program was killed, the machine went down). It is ended, at its last activity,
// with a summary of what it holds, so the weekly review counts it and no later visit resumes it.
export const IDLE_LIMIT_MS = Number(process.env.LARKSPAN_COMPANION_IDLE_LIMIT_MS) || 30 * 60 * 1000;
const IDLE_SWEEP_MS = Math.min(60_000, Math.max(100, Math.floor(IDLE_LIMIT_MS / 4)));

const oneOf = (value, list, field) => {
  if (!list.includes(value)) throw invalidField(field);
  return value;
};
const text = (value, field, { optional = false, max = MAX_CONTENT } = {}) => {
  if (optional && (value === undefined || value === null)) return "";
  if (typeof value !== "string" || value.length > max) throw invalidField(field);
  return value;
};
const payload = (value, field) => {
  if (value === undefined || value === null) return null;
  if (!isPlainObject(value)) throw invalidField(field);
  const json = JSON.stringify(value);
  if (json.length > MAX_PAYLOAD_CHARS) throw invalidField(field);
  return json;
};
const parsed = (json) => (json ? JSON.parse(json) : null);

export const sessionRecord = (row) => ({
  id: row.id,
  mode: row.mode,
  source_page: row.source_page,
  related_task_id: row.related_task_id,
  started_at: row.started_at,
  ended_at: row.ended_at,
});
const eventRecord = (row) => ({
  id: row.id,
  session_id: row.session_id,
  event_type: row.event_type,
  source: row.source,
  content: row.content,
  payload_json: parsed(row.payload_json),
  created_at: row.created_at,
});
const summaryRecord = (row) => ({
  id: row.id,
  session_id: row.session_id,
  summary_type: row.summary_type,
  content: row.content,
  payload_json: parsed(row.payload_json),
  created_at: row.created_at,
});
const linkRecord = (row) => ({
  id: row.id,
  session_id: row.session_id,
  chat_message_id: row.chat_message_id,
  relation_type: row.relation_type,
  linked_at: row.linked_at,
});

const limitOf = (query, name) => {
  const raw = query.get(name);
  if (raw === null) return DEFAULT_LIMIT;
  const n = Number(raw);
  if (!Number.isInteger(n) || n < 0) throw invalidField(name);
  return Math.min(n, MAX_LIMIT);
};

export function register(router, app) {
  const { db } = app;

  const owned = (userId, id) => ownedRow(db, "companion_sessions", userId, id, "companion_session_not_found");
  const open = (userId, id) => {
    const row = owned(userId, id);
    if (row.ended_at) throw new HttpError(409, "companion_session_ended");
    return row;
  };
  const activeOf = (userId) => {
    endIdleSessions(Date.now());
    return db.prepare("SELECT * FROM companion_sessions WHERE user_id = ? AND ended_at IS NULL ORDER BY started_at DESC, rowid DESC LIMIT 1").get(userId);
  };

  // Live channels per session: how many are open, when the last one closed (ms), how often the user was heard.
  const channels = new Map();
  const channelOpened = (id) => {
    const c = channels.get(id) ?? { open: 0, closedAt: 0, heard: 0 };
    c.open += 1;
    channels.set(id, c);
  };
  const channelClosed = (id) => {
    const c = channels.get(id);
    if (!c) return;
    c.open -= 1;
    c.closedAt = Date.now();
  };
  const lastActivity = db.prepare(`
    SELECT s.id, s.started_at,
           MAX(s.started_at,
               COALESCE((SELECT MAX(created_at) FROM companion_events WHERE session_id = s.id), ''),
               COALESCE((SELECT MAX(created_at) FROM companion_summaries WHERE session_id = s.id), '')) AS last_at
    FROM companion_sessions s WHERE s.ended_at IS NULL`);
  const counted = db.prepare(`
    SELECT SUM(event_type = 'frame_observation') AS frames,
           SUM(event_type = 'note' AND json_extract(payload_json, '$.category') = 'distraction_capture') AS distractions
    FROM companion_events WHERE session_id = ?`);
  const lastTranscript = db
    .prepare("SELECT content FROM companion_events WHERE session_id = ? AND event_type = 'transcript' ORDER BY seq DESC LIMIT 1")
    .pluck();
  function endIdleSessions(now) {
    for (const row of lastActivity.all()) {
      const live = channels.get(row.id);
      if (live?.open > 0) continue;
      const last = Math.max(Date.parse(row.last_at), live?.closedAt ?? 0);
      if (!(now - last >= IDLE_LIMIT_MS)) continue;
      const { frames, distractions } = counted.get(row.id);
      const heard = lastTranscript.get(row.id);
      const lines = ["这次陪伴没有正常结束，长时间无活动后已自动结束。"];
      if (heard) lines.push(`你最后说：${heard.slice(0, 200)}`);
      if (distractions) lines.push(`记录了 ${distractions} 个分心念头。`);
      const endedAt = new Date(last).toISOString();
      db.transaction(() => {
        // Ended meanwhile by its page: that end and its summary stand.
        if (!db.prepare("UPDATE companion_sessions SET ended_at = ? WHERE id = ? AND ended_at IS NULL").run(endedAt, row.id).changes) return;
        insertSummary(
          row.id,
          "final",
          lines.join("\n"),
          JSON.stringify({ sampled_frame_count: frames ?? 0, distraction_count: distractions ?? 0, ended_by: "idle_limit" }),
        );
      })();
      channels.delete(row.id);
    }
  }
  const sweep = setInterval(() => {
    try {
      endIdleSessions(Date.now());
    } catch (error) {
      console.error("service: ending idle companion sessions failed", error);
    }
  }, IDLE_SWEEP_MS);
  sweep.unref();

  const insertEvent = (sessionId, e) => {
    const count = db.prepare("SELECT COUNT(*) FROM companion_events WHERE session_id = ?").pluck().get(sessionId);
    if (count >= MAX_EVENTS_PER_SESSION) throw new HttpError(409, "companion_event_limit_reached");
    const row = { id: newId(), session_id: sessionId, ...e, created_at: nowIso() };
    db.prepare(
      "INSERT INTO companion_events (id, session_id, event_type, source, content, payload_json, created_at) VALUES (@id, @session_id, @event_type, @source, @content, @payload_json, @created_at)",
    ).run(row);
    return eventRecord(row);
  };
  const insertSummary = (sessionId, type, content, payloadJson) => {
    const row = { id: newId(), session_id: sessionId, summary_type: type, content, payload_json: payloadJson, created_at: nowIso() };
    db.prepare(
      "INSERT INTO companion_summaries (id, session_id, summary_type, content, payload_json, created_at) VALUES (@id, @session_id, @summary_type, @content, @payload_json, @created_at)",
    ).run(row);
    return summaryRecord(row);
  };

  // The session with its newest events, summaries and links (all of them with include_all=true), each
  // list oldest first; linked messages carry the caller's chat message when it still exists.
  const detail = (ctx) => {
    const row = owned(ctx.user.id, ctx.params.id);
    const all = ctx.query.get("include_all") === "true";
    const newest = (table, limitName) => {
      const limit = all ? MAX_EVENTS_PER_SESSION : limitOf(ctx.query, limitName);
      const rows = db.prepare(`SELECT * FROM ${table} WHERE session_id = ? ORDER BY seq DESC LIMIT ?`).all(row.id, limit + 1);
      return { rows: rows.slice(0, limit).reverse(), more: rows.length > limit };
    };
    const events = newest("companion_events", "event_limit");
    const summaries = newest("companion_summaries", "summary_limit");
    const links = newest("companion_message_links", "message_link_limit");
    const message = db.prepare("SELECT role, content FROM chat_messages WHERE id = ? AND user_id = ?");
    const frames = db.prepare("SELECT COUNT(*) FROM companion_events WHERE session_id = ? AND event_type = 'frame_observation'").pluck().get(row.id);
    return {
      session: sessionRecord(row),
      events: events.rows.map(eventRecord),
      summaries: summaries.rows.map(summaryRecord),
      stats: { total_frame_count: frames },
      window: { event_has_more: events.more, summary_has_more: summaries.more, message_link_has_more: links.more },
      message_links: links.rows.map(linkRecord),
      linked_messages: links.rows.map((link) => {
        const found = message.get(link.chat_message_id, ctx.user.id);
        return {
          link_id: link.id,
          chat_message_id: link.chat_message_id,
          platform_message_id: null,
          relation_type: link.relation_type,
          linked_at: link.linked_at,
          is_resolved: Boolean(found),
          message: found ? { role: found.role, content: found.content } : null,
        };
      }),
    };
  };

  router.get("/companion/sessions/active", (ctx) => {
    const row = activeOf(ctx.user.id);
    return row ? sessionRecord(row) : null;
  });

  router.post("/companion/sessions", (ctx) => {
    const body = isPlainObject(ctx.body) ? ctx.body : {};
    const mode = oneOf(body.mode ?? "interactive", MODES, "mode");
    const sourcePage = text(body.source_page ?? "standalone", "source_page", { max: 40 });
    const taskId = body.related_task_id === undefined || body.related_task_id === null ? null : text(body.related_task_id, "related_task_id", { max: 100 });
    if (taskId) ownedTaskRow(db, ctx.user.id, taskId);
    const now = nowIso();
    const row = { id: newId(), user_id: ctx.user.id, mode, source_page: sourcePage, related_task_id: taskId, started_at: now, ended_at: null };
    db.transaction(() => {
      db.prepare("UPDATE companion_sessions SET ended_at = ? WHERE user_id = ? AND ended_at IS NULL").run(now, ctx.user.id);
      db.prepare(
        "INSERT INTO companion_sessions (id, user_id, mode, source_page, related_task_id, started_at) VALUES (@id, @user_id, @mode, @source_page, @related_task_id, @started_at)",
      ).run(row);
    })();
    return sessionRecord(row);
  });

  router.patch("/companion/sessions/:id", (ctx) => {
    const row = open(ctx.user.id, ctx.params.id);
    const mode = oneOf(ctx.body?.mode, MODES, "mode");
    db.prepare("UPDATE companion_sessions SET mode = ? WHERE id = ?").run(mode, row.id);
    return sessionRecord({ ...row, mode });
  });

  // Ending twice keeps the first end and its summary.
  router.post("/companion/sessions/:id/end", (ctx) => {
    const row = owned(ctx.user.id, ctx.params.id);
    if (row.ended_at) return sessionRecord(row);
    const body = isPlainObject(ctx.body) ? ctx.body : {};
    const content = text(body.summary_content, "summary_content", { optional: true });
    const extra = payload(body.summary_payload_json, "summary_payload_json");
    const ended = nowIso();
    db.transaction(() => {
      db.prepare("UPDATE companion_sessions SET ended_at = ? WHERE id = ?").run(ended, row.id);
      if (content.trim()) insertSummary(row.id, "final", content, extra);
    })();
    return sessionRecord({ ...row, ended_at: ended });
  });

  router.post("/companion/sessions/:id/events", (ctx) => {
    const row = open(ctx.user.id, ctx.params.id);
    const body = isPlainObject(ctx.body) ? ctx.body : {};
    return insertEvent(row.id, {
      event_type: oneOf(body.event_type, EVENT_TYPES, "event_type"),
      source: oneOf(body.source, SOURCES, "source"),
      content: text(body.content, "content", { optional: true }),
      payload_json: payload(body.payload_json, "payload_json"),
    });
  });

  router.post("/companion/sessions/:id/summaries", (ctx) => {
    const row = owned(ctx.user.id, ctx.params.id);
    const body = isPlainObject(ctx.body) ? ctx.body : {};
    return insertSummary(
      row.id,
      oneOf(body.summary_type, SUMMARY_TYPES, "summary_type"),
      text(body.content, "content"),
      payload(body.payload_json, "payload_json"),
    );
  });

  // Only the caller's own chat messages can be linked.
  router.post("/companion/sessions/:id/message-links", (ctx) => {
    const row = owned(ctx.user.id, ctx.params.id);
    const body = isPlainObject(ctx.body) ? ctx.body : {};
    const messageId = text(body.chat_message_id, "chat_message_id", { max: 100 });
    const relation = oneOf(body.relation_type, RELATIONS, "relation_type");
    if (!db.prepare("SELECT 1 FROM chat_messages WHERE id = ? AND user_id = ?").get(messageId, ctx.user.id)) throw new HttpError(404, "chat_message_not_found");
    const existing = db
      .prepare("SELECT * FROM companion_message_links WHERE session_id = ? AND chat_message_id = ? AND relation_type = ?")
      .get(row.id, messageId, relation);
    if (existing) return linkRecord(existing);
    const link = { id: newId(), session_id: row.id, chat_message_id: messageId, relation_type: relation, linked_at: nowIso() };
    db.prepare(
      "INSERT INTO companion_message_links (id, session_id, chat_message_id, relation_type, linked_at) VALUES (@id, @session_id, @chat_message_id, @relation_type, @linked_at)",
    ).run(link);
    return linkRecord(link);
  });

  router.get("/companion/sessions/:id", detail);
  router.get("/companion/sessions/:id/history", detail);
  router.get("/companion/sessions/:id/linked-messages", detail);

  // The running summary the live channel keeps for a session: one, rewritten as the user is heard.
  const runningSummary = (sessionId, heard) => {
    const channel = channels.get(sessionId);
    if (channel) channel.heard += 1;
    const content = `已听到 ${channel?.heard ?? 1} 段语音，最近一段：${heard.slice(0, 200)}`;
    const now = nowIso();
    const changed = db
      .prepare("UPDATE companion_summaries SET content = ?, created_at = ? WHERE session_id = ? AND summary_type = 'running' AND payload_json IS NULL")
      .run(content, now, sessionId).changes;
    if (!changed) insertSummary(sessionId, "running", content, null);
    return content;
  };

  registerSocket(
    app,
    "/companion/ws",
    (ws, { user }) =>
      liveConnection(ws, {
        find: (id) => db.prepare("SELECT * FROM companion_sessions WHERE id = ? AND user_id = ? AND ended_at IS NULL").get(id, user.id),
        opened: channelOpened,
        closed: channelClosed,
        runningSummary,
      }),
    {
      maxPayload: 2 * 1024 * 1024,
    },
  );
}

export const REPLY_PREFIX = "收到：";
// The scripted answer to a transcript, in two sentences so that it streams in pieces.
export const scriptedReply = (heard) => `${REPLY_PREFIX}${heard.slice(0, 200)}。我们先做下一小步吧。`;

// The live channel of one page. session_init must come first and name one of the caller's open sessions;
// anything else before it closes the socket.
function liveConnection(ws, { find, opened, closed, runningSummary }) {
  let session = null;
  let mode = "interactive";
  let turn = 0;
  let sawFrame = false;
  const timers = new Set();
  const later = (ms, fn) => {
    const t = setTimeout(() => {
      timers.delete(t);
      fn();
    }, ms);
    timers.add(t);
  };
  ws.on("close", () => {
    for (const t of timers) clearTimeout(t);
    if (session) closed(session.id);
  });

  return (data, isBinary) => {
    const message = jsonMessage(data, isBinary);
    if (!isPlainObject(message) || typeof message.type !== "string") return send(ws, { event: "error", detail: "invalid_message" });
    if (!session) {
      const found = message.type === "session_init" && typeof message.session_id === "string" ? find(message.session_id) : null;
      if (!found) return ws.close(4404, "companion_session_not_found");
      session = found;
      opened(session.id);
      mode = MODES.includes(message.mode) ? message.mode : found.mode;
      send(ws, { event: "ready" });
      send(ws, { event: "status", phase: "session_ready", mode });
      return;
    }
    switch (message.type) {
      case "mode_change":
        if (MODES.includes(message.mode)) mode = message.mode;
        return;
      case "transcript_chunk": {
        const heard = typeof message.text === "string" ? message.text.trim() : "";
        if (!heard) return;
        send(ws, { event: "note_delta", record_type: "user_intent", title: "用户表达", content: heard.slice(0, 500), meta: { source: "transcript" } });
        send(ws, { event: "summary_patch", summary_type: "running", content: runningSummary(session.id, heard) });
        if (mode !== "interactive") return;
        const id = `turn-${++turn}`;
        const reply = scriptedReply(heard);
        const cut = reply.indexOf("。") + 1;
        send(ws, { event: "assistant_reply_started", turn_id: id });
        send(ws, { event: "assistant_reply_chunk", turn_id: id, content: reply.slice(0, cut) });
        later(150, () => {
          send(ws, { event: "assistant_reply_chunk", turn_id: id, content: reply.slice(cut) });
          later(150, () => send(ws, { event: "assistant_reply_final", turn_id: id, content: reply }));
        });
        return;
      }
      case "speech_status":
        if (message.status === "speech_start") send(ws, { event: "assistant_reply_interrupted", turn_id: `turn-${turn}` });
        return;
      case "frame_sample": {
        const frame = message.frame;
        if (!isPlainObject(frame) || !Number.isFinite(frame.width) || !Number.isFinite(frame.height))
          return send(ws, { event: "error", detail: "invalid_frame" });
        if (sawFrame) return;
        sawFrame = true;
        send(ws, {
          event: "note_delta",
          record_type: "visual_context",
          title: "视觉采样",
          content: `画面 ${Math.round(frame.width)}x${Math.round(frame.height)}，用户在镜头前`,
          meta: { encoding: String(frame.encoding ?? "") },
        });
        return;
      }
      case "note":
      case "camera_state":
        return;
      default:
        send(ws, { event: "error", detail: "unknown_message" });
    }
  };
}
