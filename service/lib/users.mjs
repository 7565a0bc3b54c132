// The signed-in user as the service shows it, and input checks shared by the account endpoints.
import { HttpError } from "./http.mjs";
import { verifyPassword } from "./crypto.mjs";
import { currentEmailKey, lookAlikeFree, normalizeAddress } from "./email-address.mjs";

export function publicUser(row) {
  return {
    id: row.id,
    email: row.email,
    display_name: row.display_name ?? "",
    avatar_url: row.avatar_url ?? null,
    email_verified: Boolean(row.email_verified_at),
    onboarding_completed: Boolean(row.onboarding_completed_at),
    created_at: row.created_at,
  };
}

// An address as it is stored (see email-address.mjs); 422 "invalid_email" for what cannot be made one,
// so no account is ever stored under an address that could not sign in.
export function normalizeEmail(value) {
  const email = normalizeAddress(value);
  if (!email) throw new HttpError(422, "invalid_email");
  return email;
}

// An address a new account may be made with: as above, and refused the same way when its local part
// holds a compatibility character (a long s, a ligature, a circled letter), which could pass for
// another mailbox. Accounts stored with one before keep signing in with it.
export function newAccountEmail(value) {
  const email = normalizeEmail(value);
  if (!lookAlikeFree(email)) throw new HttpError(422, "invalid_email");
  return email;
}

// What addresses are compared by: one key for every way of typing one mailbox.
export const emailKey = currentEmailKey;

export function optionalText(value, field, maxLength) {
  if (value === undefined || value === null) return null;
  if (typeof value !== "string") throw new HttpError(422, "validation_failed", { field });
  const text = value.trim();
  if (text.length > maxLength) throw new HttpError(422, "validation_failed", { field });
  return text;
}

// Statements prepared once per database: every sign-in asks these, and a flood of sign-ins should not
// pay for compiling them each time.
const prepared = new WeakMap();
function statement(db, sql) {
  let statements = prepared.get(db);
  if (!statements) prepared.set(db, (statements = new Map()));
  let found = statements.get(sql);
  if (!found) statements.set(sql, (found = db.prepare(sql)));
  return found;
}

export const findUserById = (db, id) => statement(db, "SELECT * FROM users WHERE id = ?").get(id);

// Accounts kept from before addresses were compared by key share a mailbox with the account that holds
// it; each keeps its data under the key, "#", its id (lib/schema.mjs). Oldest first.
const strandedFor = (db, key) =>
  statement(db, "SELECT * FROM users WHERE substr(email_key, 1, ?) = ? ORDER BY created_at, rowid").all(key.length + 1, `${key}#`);

// The account of an address, however it was typed; none for text that is not an address. A mailbox
// whose account is gone passes to the oldest account kept for it, which can then sign in by address.
export function findUserByEmail(db, email) {
  if (typeof email !== "string" || !email.includes("@")) return undefined;
  const key = emailKey(email);
  const row = statement(db, "SELECT * FROM users WHERE email_key = ?").get(key);
  if (row) return row;
  const [heir] = strandedFor(db, key);
  if (!heir) return undefined;
  db.prepare("UPDATE users SET email_key = ? WHERE id = ? AND NOT EXISTS (SELECT 1 FROM users WHERE email_key = ?)").run(key, heir.id, key);
  return db.prepare("SELECT * FROM users WHERE email_key = ?").get(key);
}

// Checks `password` against the account `row` read before (none: the check still costs the same time).
// Answers the account as it stands once the check is done, or null when the password is wrong or,
// while it was checked, the account was deleted or its password changed (a reset signs everyone out).
// `hashing` is the hash's class and signal (see crypto.mjs).
export async function accountForPassword(db, row, password, hashing) {
  const ok = await verifyPassword(password, row?.password_hash, hashing);
  if (!ok || !row) return null;
  const now = findUserById(db, row.id);
  return now && now.password_hash === row.password_hash ? now : null;
}

// The account that `password` opens among those of the mailbox `row` holds: `row` itself, or else one
// of the accounts kept for the same mailbox, which keep their own way in while `row` holds it.
export async function accountOfMailbox(db, row, password, hashing) {
  const found = await accountForPassword(db, row, password, hashing);
  if (found || !row) return found;
  for (const kept of strandedFor(db, row.email_key)) {
    const account = await accountForPassword(db, kept, password, hashing);
    if (account) return account;
  }
  return null;
}

// Whether an account other than the ones deleted holds the mailbox of `email`: a row kept from before
// addresses were compared by key has it under a key of its own (the key, "#", its id).
export function mailboxShared(db, email) {
  const key = emailKey(email);
  return Boolean(db.prepare("SELECT 1 FROM users WHERE email_key = ? OR substr(email_key, 1, ?) = ?").get(key, key.length + 1, `${key}#`));
}
