// The SQLite store under the data folder. Schema changes are migrations: each route module may export
// `migrations` (a list of {id, sql, run}: SQL and/or a function of the database); every id runs once,
// in module order, and is recorded.
import Database from "better-sqlite3";
import path from "node:path";

import { HttpError } from "./http.mjs";

export function openDatabase(dataDir, moduleMigrations) {
  const db = new Database(path.join(dataDir, "service.sqlite3"));
  db.pragma("journal_mode = WAL");
  db.pragma("foreign_keys = ON");
  // Deleted rows are overwritten, so a deleted account's text does not linger in free pages.
  db.pragma("secure_delete = ON");
  db.exec("CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT PRIMARY KEY, applied_at TEXT NOT NULL)");
  const applied = new Set(db.prepare("SELECT id FROM schema_migrations").pluck().all());
  const record = db.prepare("INSERT INTO schema_migrations (id, applied_at) VALUES (?, ?)");
  for (const migration of moduleMigrations) {
    if (applied.has(migration.id)) continue;
    db.transaction(() => {
      if (migration.sql) db.exec(migration.sql);
      migration.run?.(db);
      record.run(migration.id, new Date().toISOString());
    })();
    applied.add(migration.id);
  }
  return db;
}

export const nowIso = () => new Date().toISOString();

// The row `id` of `table` when it belongs to the user; otherwise a 404 with `notFound`, so another
// user's ids read as missing. `table` is always one of ours, never from a request.
export function ownedRow(db, table, userId, id, notFound) {
  const row = db.prepare(`SELECT * FROM ${table} WHERE id = ? AND user_id = ?`).get(id, userId);
  if (!row) throw new HttpError(404, notFound);
  return row;
}
