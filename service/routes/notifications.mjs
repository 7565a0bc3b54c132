// Notifications: the list, read marks and the live event stream. Rows are raised through
// pushNotification (lib/notifications.mjs) by the modules whose events they report.
import { HttpError, isPlainObject } from "../lib/http.mjs";
import { openEventStream } from "../lib/event-stream.mjs";
import { STREAMS_PER_USER_MAX, notificationRecord, pushNotification, subscribeNotifications } from "../lib/notifications.mjs";
import { OPEN_STATUSES } from "../lib/tasks.mjs";
import { invalidField } from "../lib/validate.mjs";

export const migrations = [
  {
    id: "notifications-001",
    sql: `
      CREATE TABLE notifications (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        type TEXT NOT NULL,
        title TEXT NOT NULL,
        message TEXT,
        payload TEXT NOT NULL DEFAULT '{}',
        is_read INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL
      );
      CREATE INDEX notifications_user ON notifications(user_id, created_at);
    `,
  },
  {
    id: "notifications-002-task-reminders",
    sql: `
      CREATE TABLE task_reminders_sent (
        task_id TEXT NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
        scheduled_at TEXT NOT NULL,
        PRIMARY KEY (task_id, scheduled_at)
      );
    `,
  },
];

// Reminders: a task's reminder is raised once its time has come, at most this late (a service that was
// down longer does not flood the user with old reminders); a new time gets a new reminder.
const REMINDER_TICK_MS = Number(process.env.LARKSPAN_REMINDER_TICK_MS) || 2000;
const REMINDER_LATE_MS = 15 * 60 * 1000;
const NATIVE_LIMIT_MAX = 100;
const NATIVE_HORIZON_MAX = 24 * 14;

function raiseDueReminders(db, now) {
  const due = db
    .prepare(
      `SELECT t.* FROM tasks t
       WHERE t.scheduled_at IS NOT NULL AND t.scheduled_at <= ? AND t.scheduled_at > ? AND t.completed_at IS NULL
         AND t.status IN (${OPEN_STATUSES.map(() => "?").join(", ")})
         AND NOT EXISTS (SELECT 1 FROM task_reminders_sent s WHERE s.task_id = t.id AND s.scheduled_at = t.scheduled_at)
       ORDER BY t.scheduled_at LIMIT 100`,
    )
    .all(new Date(now).toISOString(), new Date(now - REMINDER_LATE_MS).toISOString(), ...OPEN_STATUSES);
  const mark = db.prepare("INSERT OR IGNORE INTO task_reminders_sent (task_id, scheduled_at) VALUES (?, ?)");
  for (const task of due) {
    if (mark.run(task.id, task.scheduled_at).changes === 0) continue;
    pushNotification(db, task.user_id, { type: "task_reminder", title: task.title, message: null, payload: { task_id: task.id } });
  }
}

const PAGE_MAX = 100;
const IDS_MAX = 500;
// A stream connection lives at most this long; the browser's event source then reconnects and names
// the last id it saw, so nothing raised in between is lost.
const STREAM_DEADLINE_MS = 15 * 60 * 1000;
const HEARTBEAT_MS = 20 * 1000;
const RECONNECT_MS = 2000;
// How many missed notifications a reconnecting stream is sent at most.
const REPLAY_MAX = 50;

function intParam(query, name, fallback, min, max) {
  const text = query.get(name);
  if (text === null) return fallback;
  if (!/^\d{1,9}$/.test(text)) throw invalidField(name);
  const value = Number(text);
  if (value < min || value > max) throw invalidField(name);
  return value;
}

function boolParam(query, name) {
  const text = query.get(name);
  if (text === null || text === "false") return false;
  if (text === "true") return true;
  throw invalidField(name);
}

const unreadCount = (db, userId) => db.prepare("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND is_read = 0").pluck().get(userId);

export function register(router, app) {
  const { db } = app;

  // The tasks table is made by a module that migrates after this one.
  db.exec("CREATE INDEX IF NOT EXISTS tasks_scheduled ON tasks(scheduled_at)");
  const tick = setInterval(() => {
    try {
      raiseDueReminders(db, Date.now());
    } catch (error) {
      console.error("service: task reminders failed", error);
    }
  }, REMINDER_TICK_MS);
  tick.unref();

  // Reminders due within the horizon, for a phone to schedule on its own.
  router.get("/notifications/native-reminders", (ctx) => {
    const limit = intParam(ctx.query, "limit", 32, 1, NATIVE_LIMIT_MAX);
    const horizon = intParam(ctx.query, "horizon_hours", 72, 1, NATIVE_HORIZON_MAX);
    const now = Date.now();
    const rows = db
      .prepare(
        `SELECT * FROM tasks WHERE user_id = ? AND scheduled_at IS NOT NULL AND scheduled_at > ? AND scheduled_at <= ?
           AND completed_at IS NULL AND status IN (${OPEN_STATUSES.map(() => "?").join(", ")})
         ORDER BY scheduled_at, id LIMIT ?`,
      )
      .all(ctx.user.id, new Date(now).toISOString(), new Date(now + horizon * 3600 * 1000).toISOString(), ...OPEN_STATUSES, limit);
    return {
      reminders: rows.map((row) => ({
        id: `${row.id}@${row.scheduled_at}`,
        task_id: row.id,
        title: row.title,
        message: null,
        scheduled_fire_at: row.scheduled_at,
        channel: "task-reminder",
      })),
    };
  });

  router.get("/notifications", (ctx) => {
    const unreadOnly = boolParam(ctx.query, "unread_only");
    const limit = intParam(ctx.query, "limit", 20, 1, PAGE_MAX);
    const offset = intParam(ctx.query, "offset", 0, 0, 1e9);
    const rows = db
      .prepare(
        `SELECT * FROM notifications WHERE user_id = ? ${unreadOnly ? "AND is_read = 0" : ""}
         ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?`,
      )
      .all(ctx.user.id, limit, offset);
    return { notifications: rows.map(notificationRecord), unread_count: unreadCount(db, ctx.user.id) };
  });

  router.get("/notifications/unread-count", (ctx) => ({ unread_count: unreadCount(db, ctx.user.id) }));

  // Marks the caller's notifications read: all of them when `notification_ids` is null or absent, else
  // those listed (ids of other users are passed over).
  router.post("/notifications/read", (ctx) => {
    const body = ctx.body ?? {};
    if (!isPlainObject(body)) throw invalidField("notification_ids");
    const ids = body.notification_ids ?? null;
    if (ids === null) {
      const info = db.prepare("UPDATE notifications SET is_read = 1 WHERE user_id = ? AND is_read = 0").run(ctx.user.id);
      return { updated: info.changes };
    }
    if (!Array.isArray(ids) || ids.length > IDS_MAX || ids.some((id) => typeof id !== "string" || id.length > 100)) {
      throw invalidField("notification_ids");
    }
    const mark = db.prepare("UPDATE notifications SET is_read = 1 WHERE id = ? AND user_id = ? AND is_read = 0");
    let updated = 0;
    db.transaction(() => {
      for (const id of new Set(ids)) updated += mark.run(id, ctx.user.id).changes;
    })();
    return { updated };
  });

  router.post("/notifications/read/:id", (ctx) => {
    const row = db.prepare("SELECT id FROM notifications WHERE id = ? AND user_id = ?").get(ctx.params.id, ctx.user.id);
    if (!row) throw new HttpError(404, "notification_not_found");
    db.prepare("UPDATE notifications SET is_read = 1 WHERE id = ?").run(row.id);
    return { ok: true };
  });

  // The live stream: "connected" once accepted, then one "notification" event per new notification
  // (its id is the row's sequence number, so a reconnecting event source is sent what it missed), and
  // "stream_error" when a service-side step fails without ending the stream.
  router.get("/notifications/stream", (ctx) => {
    const userId = ctx.user.id;
    const lastIdText = ctx.req.headers["last-event-id"];
    const lastSeq = typeof lastIdText === "string" && /^\d{1,15}$/.test(lastIdText) ? Number(lastIdText) : null;

    let unsubscribe = () => {};
    let heartbeat;
    let deadline;
    const stream = openEventStream(ctx, {
      kind: "notifications",
      cap: STREAMS_PER_USER_MAX,
      refusal: "too_many_streams",
      onEnd: () => {
        clearInterval(heartbeat);
        clearTimeout(deadline);
        unsubscribe();
      },
    });
    let sentSeq = lastSeq ?? 0;
    const deliver = (seq, record) => {
      if (seq <= sentSeq) return;
      sentSeq = seq;
      stream.write(`event: notification\nid: ${seq}\ndata: ${JSON.stringify(record)}\n\n`);
    };
    unsubscribe = subscribeNotifications(db, userId, deliver);
    heartbeat = setInterval(() => stream.write(": keep-alive\n\n"), HEARTBEAT_MS);
    deadline = setTimeout(() => stream.end(), STREAM_DEADLINE_MS);

    stream.write(`retry: ${RECONNECT_MS}\nevent: connected\ndata: {}\n\n`);
    if (lastSeq !== null) {
      try {
        const missed = db
          .prepare("SELECT rowid AS seq, * FROM notifications WHERE user_id = ? AND rowid > ? ORDER BY rowid DESC LIMIT ?")
          .all(userId, lastSeq, REPLAY_MAX)
          .reverse();
        for (const row of missed) deliver(row.seq, notificationRecord(row));
      } catch (error) {
        console.error("service: notification replay failed", error);
        stream.write(`event: stream_error\ndata: ${JSON.stringify({ error: "replay_failed" })}\n\n`);
      }
    }
    return stream.reply;
  });
}
