// Sessions live server side; the browser holds only a random id in an HttpOnly cookie. The table keeps
// the id's SHA-256, so a copy of the database does not hand out live sessions.
import { hmac, randomToken, safeEqual, sha256 } from "./crypto.mjs";
import { serializeCookie } from "./http.mjs";

export const SESSION_COOKIE = "larkspan_session";
export const CSRF_COOKIE = "quorve_csrf";
export const SESSION_MAX_AGE_S = 30 * 24 * 3600;
const CSRF_MAX_AGE_S = 30 * 24 * 3600;

// `connections` (lib/connections.mjs) has what was opened with a session closed when the session ends.
export function createSessions(db, connections) {
  const insert = db.prepare("INSERT INTO sessions (id_hash, user_id, created_at, expires_at) VALUES (?, ?, ?, ?)");
  const find = db.prepare("SELECT s.id_hash, s.expires_at, u.* FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.id_hash = ?");
  const remove = db.prepare("DELETE FROM sessions WHERE id_hash = ?");
  const removeForUser = db.prepare("DELETE FROM sessions WHERE user_id = ?");
  const alive = db.prepare("SELECT 1 FROM sessions WHERE id_hash = ? AND expires_at > ?");
  const ownerOf = db.prepare("SELECT user_id FROM sessions WHERE id_hash = ? AND expires_at > ?").pluck();

  const sessions = {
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
      const { id_hash, expires_at, ...user } = row;
      const session = { idHash: id_hash, expiresAt: expires_at, user };
      if (Date.parse(expires_at) <= Date.now()) {
        sessions.destroy(session);
        return null;
      }
      return session;
    },
    destroy(session) {
      if (!session) return;
      remove.run(session.idHash);
      connections.endSession(session);
    },
    destroyAllFor(userId) {
      removeForUser.run(userId);
      connections.endUser(userId);
    },
    alive: (idHash) => Boolean(alive.get(idHash, new Date().toISOString())),
    // The account of a session that stands, or null.
    owner: (idHash) => ownerOf.get(idHash, new Date().toISOString()) ?? null,
  };
  return sessions;
}

// One CSRF token per session. Signed in, it is derived from the session's own id (which only the
// HttpOnly cookie holds), so it stays the same for the session's whole life, is worth nothing for any
// other session, and needs no storage. Signed out, it is a random value carried by the cookie alone.
// A new token comes only with a new session (sign-in) or its end (sign-out): renewing on every ask
// would let two overlapping writes cancel each other's token.
const csrfForSession = (sessionId) => hmac(sessionId, "larkspan-csrf-v1");

// Signs the user in on this reply: a new session cookie and the new session's CSRF token.
export function startSession(ctx, userId) {
  if (ctx.session) ctx.app.sessions.destroy(ctx.session);
  const id = ctx.app.sessions.create(userId);
  ctx.setCookies.push(serializeCookie(SESSION_COOKIE, id, { httpOnly: true, maxAge: SESSION_MAX_AGE_S }));
  setCsrfCookie(ctx, csrfForSession(id));
}

// A request that waited (for its body) may find the session it came with ended meanwhile: signed out,
// reset or deleted. It then goes on as a request without a session, so it writes nothing for that user.
export function recheckSession(ctx) {
  if (ctx.session && !ctx.app.sessions.alive(ctx.session.idHash)) ctx.session = ctx.user = null;
}

export function endSession(ctx) {
  ctx.app.sessions.destroy(ctx.session);
  ctx.setCookies.push(serializeCookie(SESSION_COOKIE, "", { httpOnly: true, maxAge: 0 }));
  setCsrfCookie(ctx, randomToken(32));
}

// The caller's current CSRF token (minted only when it has none), with the cookie set to it.
export function issueCsrf(ctx) {
  const cookie = ctx.cookies[CSRF_COOKIE];
  const sessionId = ctx.session ? ctx.cookies[SESSION_COOKIE] : null;
  const token = sessionId ? csrfForSession(sessionId) : CSRF_SHAPE.test(cookie ?? "") ? cookie : randomToken(32);
  if (cookie !== token) setCsrfCookie(ctx, token);
  return token;
}

// Writes must echo the token in the header and in the cookie; signed in, it must also be the session's.
export function csrfValid(ctx, header) {
  const cookie = ctx.cookies[CSRF_COOKIE];
  if (!cookie || typeof header !== "string" || !safeEqual(cookie, header)) return false;
  const sessionId = ctx.session ? ctx.cookies[SESSION_COOKIE] : null;
  return !sessionId || safeEqual(csrfForSession(sessionId), header);
}

const CSRF_SHAPE = /^[A-Za-z0-9_-]{43}$/;

function setCsrfCookie(ctx, token) {
  ctx.setCookies.push(serializeCookie(CSRF_COOKIE, token, { maxAge: CSRF_MAX_AGE_S }));
}
