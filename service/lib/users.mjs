// The signed-in user as the service shows it, and input checks shared by the account endpoints.
import { HttpError } from "./http.mjs";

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
