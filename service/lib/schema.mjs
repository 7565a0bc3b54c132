// Tables every module relies on; they run before the route modules' own migrations.
import { emailKey } from "./users.mjs";

export const coreMigrations = [
  {
    id: "core-001-users-sessions",
    sql: `
      CREATE TABLE users (
        id TEXT PRIMARY KEY,
        email TEXT NOT NULL UNIQUE COLLATE NOCASE,
        display_name TEXT NOT NULL DEFAULT '',
        avatar_url TEXT,
        password_hash TEXT,
        email_verified_at TEXT,
        onboarding_completed_at TEXT,
        created_at TEXT NOT NULL
      );
      CREATE TABLE sessions (
        id_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        created_at TEXT NOT NULL,
        expires_at TEXT NOT NULL
      );
      CREATE INDEX sessions_user ON sessions(user_id);
    `,
  },
  {
    // One mailbox, one account: addresses are compared by their key (lib/users.mjs emailKey). Rows kept
    // from before get theirs; where several rows share a mailbox, the oldest keeps it and each of the
    // others keeps its data and sessions under a key of its own (its id), so nothing is lost and no
    // address reaches two accounts.
    id: "core-002-email-key",
    sql: "ALTER TABLE users ADD COLUMN email_key TEXT",
    run(db) {
      const taken = new Set();
      const setKey = db.prepare("UPDATE users SET email_key = ? WHERE id = ?");
      for (const row of db.prepare("SELECT id, email FROM users ORDER BY created_at, rowid").all()) {
        const key = emailKey(row.email);
        setKey.run(taken.has(key) ? `${key}#${row.id}` : key, row.id);
        taken.add(key);
      }
      db.exec("CREATE UNIQUE INDEX users_email_key ON users(email_key)");
    },
  },
];
