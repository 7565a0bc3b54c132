// Tables every module relies on; they run before the route modules' own migrations.
import { emailKeyV1, emailKeyV2, emailKeyV3 } from "./email-address.mjs";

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
    // One mailbox, one account: addresses are compared by their key (lib/email-address.mjs). Rows kept
    // from before get theirs; where several rows share a mailbox, the oldest keeps it and each of the
    // others keeps its data and sessions under a key of its own (its id), so nothing is lost and no
    // address reaches two accounts.
    id: "core-002-email-key",
    sql: "ALTER TABLE users ADD COLUMN email_key TEXT",
    run(db) {
      assignKeys(db, emailKeyV1);
      db.exec("CREATE UNIQUE INDEX users_email_key ON users(email_key)");
    },
  },
  {
    // Keys of version 2: invisible characters, full-width letters, needless quotes and trailing dots
    // no longer make another mailbox.
    id: "core-003-email-key-v2",
    run: (db) => assignKeys(db, emailKeyV2),
  },
  {
    // Keys of version 3: a long s, a ligature or a circled letter no longer makes one mailbox of two.
    id: "core-004-email-key-v3",
    run: (db) => assignKeys(db, emailKeyV3),
  },
  {
    // The clients an account trusts (lib/account-limits.mjs): a bounded number each, found by the
    // SHA-256 of the nonce their device cookie carries.
    id: "core-005-trusted-devices",
    sql: `
      CREATE TABLE trusted_devices (
        nonce_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        created_at INTEGER NOT NULL
      );
      CREATE INDEX trusted_devices_user ON trusted_devices(user_id, created_at);
    `,
  },
  {
    // Mails counted per mailbox and per owner for the hour (lib/account-limits.mjs): kept on disk, so
    // no flood of other addresses can push a mailbox's count out of memory.
    id: "core-006-mail-counts",
    sql: `
      CREATE TABLE mail_counts (
        key_hash TEXT NOT NULL,
        at INTEGER NOT NULL
      );
      CREATE INDEX mail_counts_key ON mail_counts(key_hash, at);
      CREATE INDEX mail_counts_at ON mail_counts(at);
    `,
  },
];

// Gives every row the key `keyOf` makes of its address, the oldest row of a mailbox first; the others
// of that mailbox keep theirs apart as the key, "#", their id (users.mjs lets them in). Each migration
// names its own frozen key function, so a later change to the comparison cannot alter what it does.
function assignKeys(db, keyOf) {
  const rows = db.prepare("SELECT id, email FROM users ORDER BY created_at, rowid").all();
  const setKey = db.prepare("UPDATE users SET email_key = ? WHERE id = ?");
  // Set apart first, so that no new key meets an old one in the unique index on the way.
  for (const row of rows) setKey.run(`#${row.id}`, row.id);
  const taken = new Set();
  for (const row of rows) {
    const key = keyOf(row.email);
    setKey.run(taken.has(key) ? `${key}#${row.id}` : key, row.id);
    taken.add(key);
  }
}
