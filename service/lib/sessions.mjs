// Sessions live server side; the browser holds only a random id in an HttpOnly cookie. The table keeps
// the id's SHA-256, so a copy of the database does not hand out live sessions.
import { randomToken, sha256 } from "./crypto.mjs";
import { serializeCookie } from "./http.mjs";

export const SESSION_COOKIE = "larkspan_session";
export const CSRF_COOKIE = "quorve_csrf";
export const SESSION_MAX_AGE_S = 30 * 24 * 3600;
const CSRF_MAX_AGE_S = 30 * 24 * 3600;

export function createSessions(db) {
  const insert = db.prepare("INSERT INTO sessions (id_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
  const find = db.prepare("SELECT s.id_hash, s.expires_at, u.* FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.id_hash = ?");
  const remove = db.prepare("DELETE FROM sessions WHERE id_hash = ?");
  const removeForUser = db.prepare("DELETE FROM sessions WHERE user_id = ?");

  return {
    create(userId) {
      const id = randomToken(32);
      const now = Date.now();
      insert.run(sha256(id), userId, new Date(now).toISOString(), new Date(now + SESSION_MAX_AGE_S * 1000).toISOString());
      return id;
    },
    lookup(id) {
      if (!id) return null;
      const row = find.get(sha256(id));
      if (!row) return null;
      if (Date.parse(row.expires_at) <= Date.now()) {
        remove.run(row.id_hash);
        return null;
      }
      const { id_hash, expires_at, ...user } = row;
      return { idHash: id_hash, expiresAt: expires_at, user };
    },
    destroy(session) {
      if (session) remove.run(session.idHash);
    },
    destroyAllFor(userId) {
      removeForUser.run(userId);
    },
  };
}

// Signs the user in on this reply: a new session cookie and a fresh CSRF token.
export function startSession(ctx, userId) {
  if (ctx.session) ctx.app.sessions.destroy(ctx.session);
  const id = ctx.app.sessions.create(userId);
  ctx.setCookies.push(serializeCookie(SESSION_COOKIE, id, { httpOnly: true, maxAge: SESSION_MAX_AGE_S }));
  issueCsrf(ctx);
}

export function endSession(ctx) {
  ctx.app.sessions.destroy(ctx.session);
  ctx.setCookies.push(serializeCookie(SESSION_COOKIE, "", { httpOnly: true, maxAge: 0 }));
}

export function issueCsrf(ctx) {
  const token = randomToken(32);
  ctx.setCookies.push(serializeCookie(CSRF_COOKIE, token, { maxAge: CSRF_MAX_AGE_S }));
  return token;
}
