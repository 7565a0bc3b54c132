// Inbox items: one-line captures waiting to be sorted. An item counts as processed once the task made
// from it is finished (completed or archived); the list leaves processed items out unless asked.
import { HttpError, queryInt } from "../lib/http.mjs";
import { nowIso } from "../lib/db.mjs";
import { newId } from "../lib/crypto.mjs";
import { inboxRecord, ownedInboxRow } from "../lib/inbox.mjs";
import { invalidField } from "../lib/validate.mjs";

export const migrations = [
  {
    id: "inbox-001-items",
    sql: `
      CREATE TABLE inbox_items (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        content TEXT NOT NULL,
        category TEXT NOT NULL DEFAULT 'pending',
        source TEXT NOT NULL DEFAULT 'text',
        voice_transcript TEXT,
        task_id TEXT,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX inbox_items_user ON inbox_items(user_id, created_at);
    `,
  },
];

export const INBOX_CATEGORIES = ["task", "reminder", "idea", "pending"];
const SOURCES = ["text", "voice", "quick_capture"];
const MAX_CONTENT = 10000;
const MAX_PAGE = 200;

function checkContent(value) {
  if (typeof value !== "string" || !value.trim() || value.length > MAX_CONTENT) throw invalidField("content");
  return value.trim();
}

function checkCategory(value) {
  if (!INBOX_CATEGORIES.includes(value)) throw invalidField("category");
  return value;
}

// Processed: the item's task exists and is finished.
const UNPROCESSED = `NOT EXISTS (
  SELECT 1 FROM tasks t WHERE t.id = i.task_id AND t.user_id = i.user_id AND t.status IN ('completed', 'archived'))`;

export function register(router, app) {
  const { db } = app;

  router.post("/inbox", (ctx) => {
    const body = ctx.body ?? {};
    if (typeof body !== "object" || Array.isArray(body)) throw new HttpError(422, "validation_failed");
    const content = checkContent(body.content);
    const category = checkCategory(body.category ?? "pending");
    const source = body.source ?? "text";
    if (!SOURCES.includes(source)) throw invalidField("source");
    const transcript = body.voice_transcript ?? null;
    if (transcript !== null && (typeof transcript !== "string" || transcript.length > MAX_CONTENT)) throw invalidField("voice_transcript");
    const id = newId();
    const now = nowIso();
    db.prepare(
      `INSERT INTO inbox_items (id, user_id, content, category, source, voice_transcript, created_at, updated_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
    ).run(id, ctx.user.id, content, category, source, transcript, now, now);
    return inboxRecord(ownedInboxRow(db, ctx.user.id, id));
  });

  router.get("/inbox", (ctx) => {
    const category = ctx.query.get("category");
    if (category !== null) checkCategory(category);
    const includeProcessed = ctx.query.get("include_processed") === "true";
    const limit = queryInt(ctx.query, "limit", 50, MAX_PAGE) || 50;
    const offset = queryInt(ctx.query, "offset", 0, 1e9);
    const clauses = ["i.user_id = ?"];
    const args = [ctx.user.id];
    if (category) {
      clauses.push("i.category = ?");
      args.push(category);
    }
    if (!includeProcessed) clauses.push(UNPROCESSED);
    const rows = db
      .prepare(`SELECT i.* FROM inbox_items i WHERE ${clauses.join(" AND ")} ORDER BY i.created_at DESC, i.rowid DESC LIMIT ? OFFSET ?`)
      .all(...args, limit, offset);
    const unprocessed = db.prepare(`SELECT COUNT(*) FROM inbox_items i WHERE i.user_id = ? AND ${UNPROCESSED}`).pluck().get(ctx.user.id);
    return { items: rows.map(inboxRecord), unprocessed_count: unprocessed };
  });

  router.get("/inbox/stats", (ctx) => {
    const rows = db.prepare(`SELECT i.category, COUNT(*) AS n FROM inbox_items i WHERE i.user_id = ? AND ${UNPROCESSED} GROUP BY i.category`).all(ctx.user.id);
    const by = Object.fromEntries(INBOX_CATEGORIES.map((c) => [c, 0]));
    for (const row of rows) by[row.category] = row.n;
    return { by_category: by, unprocessed_count: rows.reduce((sum, row) => sum + row.n, 0) };
  });

  router.get("/inbox/:id", (ctx) => inboxRecord(ownedInboxRow(db, ctx.user.id, ctx.params.id)));

  router.patch("/inbox/:id", (ctx) => {
    const row = ownedInboxRow(db, ctx.user.id, ctx.params.id);
    const body = ctx.body ?? {};
    if (typeof body !== "object" || Array.isArray(body)) throw new HttpError(422, "validation_failed");
    const set = {};
    if ("content" in body) set.content = checkContent(body.content);
    if ("category" in body) set.category = checkCategory(body.category);
    const keys = Object.keys(set);
    if (keys.length) {
      db.prepare(`UPDATE inbox_items SET ${keys.map((k) => `${k} = @${k}`).join(", ")}, updated_at = @now WHERE id = @id`).run({
        ...set,
        now: nowIso(),
        id: row.id,
      });
    }
    return inboxRecord(ownedInboxRow(db, ctx.user.id, row.id));
  });

  router.delete("/inbox/:id", (ctx) => {
    const row = ownedInboxRow(db, ctx.user.id, ctx.params.id);
    db.prepare("DELETE FROM inbox_items WHERE id = ?").run(row.id);
  });
}
