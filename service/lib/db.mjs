// The SQLite store under the data folder. Schema changes are migrations: each route module may export
// `migrations` (a list of {id, sql}); every id runs once, in module order, and is recorded.
import Database from "better-sqlite3";
import path from "node:path";

export function openDatabase(dataDir, moduleMigrations) {
  const db = new Database(path.join(dataDir, "service.sqlite3"));
  db.pragma("journal_mode = WAL");
  db.pragma("foreign_keys = ON");
  db.exec("CREATE TABLE IF NOT EXISTS schema_migrations (id TEXT PRIMARY KEY, applied_at TEXT NOT NULL)");
  const applied = new Set(db.prepare("SELECT id FROM schema_migrations").pluck().all());
  const record = db.prepare("INSERT INTO schema_migrations (id, applied_at) VALUES (?, ?)");
  for (const migration of moduleMigrations) {
    if (applied.has(migration.id)) continue;
    db.transaction(() => {
      db.exec(migration.sql);
      record.run(migration.id, new Date().toISOString());
    })();
    applied.add(migration.id);
  }
  return db;
}

export const nowIso = () => new Date().toISOString();
