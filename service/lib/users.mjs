// The signed-in user as the service shows it, and input checks shared by the account endpoints.
import { domainToASCII } from "node:url";
import { HttpError } from "./http.mjs";
import { verifyPassword } from "./crypto.mjs";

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

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// An address as it is stored: composed (NFC), the domain lower-cased in its ASCII form without a
// trailing dot, the local part as typed. One mailbox has one stored form whatever way it was typed,
// except for the local part's case, which `emailKey` leaves out.
export function normalizeEmail(value) {
  if (typeof value !== "string") throw new HttpError(422, "invalid_email");
  const text = value.trim().normalize("NFC");
  const at = text.lastIndexOf("@");
  if (at <= 0 || text.length > 254) throw new HttpError(422, "invalid_email");
  const domain = domainToASCII(
    text
      .slice(at + 1)
      .replace(/\.$/, "")
      .toLowerCase(),
  );
  const email = `${text.slice(0, at)}@${domain}`;
  if (!domain || email.length > 254 || !EMAIL.test(email)) throw new HttpError(422, "invalid_email");
  return email;
}

// What addresses are compared by: the stored form with the local part's case folded. Addresses
// stored before normalisation existed get the same key as when typed today.
export function emailKey(email) {
  let stored = email;
  try {
    stored = normalizeEmail(email);
  } catch {
    // not an address today: compared as it stands
  }
  const at = stored.lastIndexOf("@");
  return `${stored.slice(0, at).toLowerCase().normalize("NFC")}${stored.slice(at)}`;
}

export function optionalText(value, field, maxLength) {
  if (value === undefined || value === null) return null;
  if (typeof value !== "string") throw new HttpError(422, "validation_failed", { field });
  const text = value.trim();
  if (text.length > maxLength) throw new HttpError(422, "validation_failed", { field });
  return text;
}

export const findUserById = (db, id) => db.prepare("SELECT * FROM users WHERE id = ?").get(id);
// The account of an address, however it was typed; none for text that is not an address.
export function findUserByEmail(db, email) {
  if (typeof email !== "string" || !email.includes("@")) return undefined;
  return db.prepare("SELECT * FROM users WHERE email_key = ?").get(emailKey(email));
}

// Checks `password` against the account `row` read before (none: the check still costs the same time).
// Answers the account as it stands once the check is done, or null when the password is wrong or,
// while it was checked, the account was deleted or its password changed (a reset signs everyone out).
export async function accountForPassword(db, row, password) {
  const ok = await verifyPassword(password, row?.password_hash);
  if (!ok || !row) return null;
  const now = findUserById(db, row.id);
  return now && now.password_hash === row.password_hash ? now : null;
}

// Whether an account other than the ones deleted holds the mailbox of `email`: a row kept from before
// addresses were compared by key has it under a key of its own (the key, "#", its id).
export function mailboxShared(db, email) {
  const key = emailKey(email);
  return Boolean(db.prepare("SELECT 1 FROM users WHERE email_key = ? OR substr(email_key, 1, ?) = ?").get(key, key.length + 1, `${key}#`));
}
