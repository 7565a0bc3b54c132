// The signed-in user as the service shows it, and input checks shared by the account endpoints.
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

export function normalizeEmail(value) {
  if (typeof value !== "string") throw new HttpError(422, "invalid_email");
  const email = value.trim();
  if (email.length > 254 || !EMAIL.test(email)) throw new HttpError(422, "invalid_email");
  return email;
}

export function optionalText(value, field, maxLength) {
  if (value === undefined || value === null) return null;
  if (typeof value !== "string") throw new HttpError(422, "validation_failed", { field });
  const text = value.trim();
  if (text.length > maxLength) throw new HttpError(422, "validation_failed", { field });
  return text;
}

export const findUserById = (db, id) => db.prepare("SELECT * FROM users WHERE id = ?").get(id);
export const findUserByEmail = (db, email) => db.prepare("SELECT * FROM users WHERE email = ?").get(email);

// Checks `password` against the account `row` read before (none: the check still costs the same time).
// Answers the account as it stands once the check is done, or null when the password is wrong or,
// while it was checked, the account was deleted or its password changed (a reset signs everyone out).
export async function accountForPassword(db, row, password) {
  const ok = await verifyPassword(password, row?.password_hash);
  if (!ok || !row) return null;
  const now = findUserById(db, row.id);
  return now && now.password_hash === row.password_hash ? now : null;
}
