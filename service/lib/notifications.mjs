// The user's notifications: stored in SQLite (table made by routes/notifications.mjs) and delivered live
// to every open event stream of that user. Other modules raise one with pushNotification.
import { HttpError, isPlainObject } from "./http.mjs";
import { nowIso } from "./db.mjs";
import { newId } from "./crypto.mjs";

export const NOTIFICATION_TYPES = ["message", "achievement_unlocked", "task_completed", "task_reminder", "alert"];
const TYPE_LIMIT = 64;
const TITLE_LIMIT = 500;
const MESSAGE_LIMIT = 5000;
const PAYLOAD_LIMIT = 64 * 1024;
// Open streams one user may hold at once; each is a socket and a timer on this side.
export const STREAMS_PER_USER_MAX = 20;

// Subscribers per database, so two services in one process never see each other's users.
const subscribersByDb = new WeakMap();

function subscribers(db) {
  let map = subscribersByDb.get(db);
  if (!map) {
    map = new Map();
    subscribersByDb.set(db, map);
  }
  return map;
}

export function notificationRecord(row) {
  let payload = {};
  try {
    const parsed = JSON.parse(row.payload);
    if (isPlainObject(parsed)) payload = parsed;
  } catch {
    // a damaged payload reads as empty
  }
  return {
    id: row.id,
    type: row.type,
    title: row.title,
    message: row.message,
    is_read: Boolean(row.is_read),
    payload,
    created_at: row.created_at,
  };
}

function checked({ type, title, message = null, payload = {} }) {
  if (typeof type !== "string" || !type || type.length > TYPE_LIMIT) throw new HttpError(422, "validation_failed", { field: "type" });
  if (typeof title !== "string" || !title.trim() || title.length > TITLE_LIMIT) throw new HttpError(422, "validation_failed", { field: "title" });
  if (message !== null && (typeof message !== "string" || message.length > MESSAGE_LIMIT)) {
    throw new HttpError(422, "validation_failed", { field: "message" });
  }
  if (!isPlainObject(payload)) throw new HttpError(422, "validation_failed", { field: "payload" });
  const payloadText = JSON.stringify(payload);
  if (payloadText.length > PAYLOAD_LIMIT) throw new HttpError(422, "validation_failed", { field: "payload" });
  return { type, title: title.trim(), message, payloadText };
}

// Stores the notification, sends it to every open stream of the user and returns its record.
export function pushNotification(db, userId, fields) {
  const { type, title, message, payloadText } = checked(fields);
  const id = newId();
  const info = db
    .prepare("INSERT INTO notifications (id, user_id, type, title, message, payload, is_read, created_at) VALUES (?, ?, ?, ?, ?, ?, 0, ?)")
    .run(id, userId, type, title, message, payloadText, nowIso());
  const row = db.prepare("SELECT rowid AS seq, * FROM notifications WHERE rowid = ?").get(info.lastInsertRowid);
  const record = notificationRecord(row);
  for (const listener of [...(subscribers(db).get(userId) ?? [])]) {
    try {
      listener(row.seq, record);
    } catch (error) {
      console.error("service: notification delivery failed", error);
    }
  }
  return record;
}

// Registers a stream's listener (called with the row's sequence number and the record); returns the
// function that removes it.
export function subscribeNotifications(db, userId, listener) {
  const map = subscribers(db);
  let set = map.get(userId);
  if (!set) {
    set = new Set();
    map.set(userId, set);
  }
  set.add(listener);
  return () => {
    set.delete(listener);
    if (set.size === 0 && map.get(userId) === set) map.delete(userId);
  };
}
