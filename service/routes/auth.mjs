// Accounts: registration, sign-in and out, the session check, CSRF renewal, password reset and e-mail
// verification. Mail goes to the outbox (see lib/mail.mjs).
import { HttpError, isPlainObject, reply } from "../lib/http.mjs";
import { hashPassword, newId, passwordProblem, randomToken, sha256 } from "../lib/crypto.mjs";
import { endSession, issueCsrf, startSession } from "../lib/sessions.mjs";
import { accountOfMailbox, emailKey, findUserByEmail, newAccountEmail, normalizeEmail, optionalText, publicUser } from "../lib/users.mjs";
import { forgetDevices, mailAllowed, resetRequestPace, signInAttempt, takeMail, trustDevice } from "../lib/account-limits.mjs";
import { nowIso } from "../lib/db.mjs";
import { heldByDev } from "../lib/dev-holds.mjs";

export const RESET_TOKEN_TTL_MS = 60 * 60 * 1000;
export const VERIFY_TOKEN_TTL_MS = 24 * 60 * 60 * 1000;
const WS_TICKET_TTL_MS = 60 * 1000;

export const migrations = [
  {
    id: "auth-001-email-tokens",
    sql: `
      CREATE TABLE email_tokens (
        token_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        purpose TEXT NOT NULL CHECK (purpose IN ('reset', 'verify')),
        email TEXT NOT NULL,
        created_at TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        used_at TEXT
      );
      CREATE TABLE ws_tickets (
        ticket_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        expires_at TEXT NOT NULL
      );
    `,
  },
];

function requireObject(body) {
  if (!isPlainObject(body)) throw new HttpError(422, "invalid_body");
  return body;
}

function createEmailToken(db, user, purpose, ttlMs) {
  const token = randomToken(32);
  const now = Date.now();
  db.prepare("INSERT INTO email_tokens (token_hash, user_id, purpose, email, created_at, expires_at) VALUES (?, ?, ?, ?, ?, ?)").run(
    sha256(token),
    user.id,
    purpose,
    user.email,
    new Date(now).toISOString(),
    new Date(now + ttlMs).toISOString(),
  );
  return token;
}

// The token row for a still usable token, or the error code the pages know.
function usableToken(db, token, purpose) {
  if (typeof token !== "string" || !token.trim()) throw new HttpError(400, "invalid_token");
  const row = db.prepare("SELECT * FROM email_tokens WHERE token_hash = ? AND purpose = ?").get(sha256(token.trim()), purpose);
  if (!row) throw new HttpError(400, "invalid_token");
  if (row.used_at) throw new HttpError(400, "token_already_used");
  if (Date.parse(row.expires_at) <= Date.now()) throw new HttpError(400, "token_expired");
  const user = db.prepare("SELECT * FROM users WHERE id = ?").get(row.user_id);
  // A token sent to an address the account no longer has does not count.
  if (!user || emailKey(user.email) !== emailKey(row.email)) throw new HttpError(400, "invalid_token");
  return { row, user };
}

// The mails with a one-time link: the token is stored with the mail, so a mail that cannot be written
// leaves no token behind (and the transaction around it, nothing else either).
const LINK_MAILS = {
  verify: {
    ttlMs: VERIFY_TOKEN_TTL_MS,
    page: "/verify-email",
    subject: "Verify your email address",
    text: (link) => `Confirm your email address by opening this link:\n${link}\n\nThe link is valid for 24 hours.`,
  },
  reset: {
    ttlMs: RESET_TOKEN_TTL_MS,
    page: "/reset-password",
    subject: "Reset your password",
    text: (link) =>
      `Set a new password by opening this link:\n${link}\n\nThe link is valid for one hour and works once. If you did not ask for it, ignore this mail.`,
  },
};

function sendLinkMail(app, user, purpose) {
  const mail = LINK_MAILS[purpose];
  app.db.transaction(() => {
    const token = createEmailToken(app.db, user, purpose, mail.ttlMs);
    const link = `${app.config.webOrigin}${mail.page}?token=${encodeURIComponent(token)}`;
    app.outbox.send({
      to: user.email,
      userId: user.id,
      subject: mail.subject,
      text: `Hello ${user.display_name || user.email},\n\n${mail.text(link)}`,
      links: [link],
    });
  })();
}

export function register(router, app) {
  const { db } = app;

  router.get("/auth/csrf", (ctx) => ({ csrf_token: issueCsrf(ctx) }), { auth: false });

  router.post(
    "/auth/register",
    async (ctx) => {
      const body = requireObject(ctx.body);
      const email = newAccountEmail(body.email);
      const problem = passwordProblem(body.password);
      if (problem) throw new HttpError(422, problem);
      const displayName = optionalText(body.display_name, "display_name", 100) ?? "";
      if (findUserByEmail(db, email)) throw new HttpError(409, "email_already_exists");
      // Sign-ups take their turn at the hashes together, beside each account's sign-ins.
      const passwordHash = await hashPassword(body.password, { key: "sign-up", signal: ctx.signal });
      const user = { id: newId(), email, email_key: emailKey(email), display_name: displayName, password_hash: passwordHash, created_at: nowIso() };
      const required = app.config.requireEmailVerification;
      // The confirmation counts among the mailbox's mails for the hour. Past them the account is made
      // without one (its owner can ask for it once signed in), unless it must be confirmed before it can
      // be used: such an account cannot sign in, so it cannot be deleted and made again in a loop.
      const mail = mailAllowed(app, email) || required;
      let row;
      try {
        // The account, its mail and its session are stored together or not at all.
        row = db.transaction(() => {
          db.prepare(
            "INSERT INTO users (id, email, email_key, display_name, password_hash, created_at) VALUES (@id, @email, @email_key, @display_name, @password_hash, @created_at)",
          ).run(user);
          const stored = db.prepare("SELECT * FROM users WHERE id = ?").get(user.id);
          if (mail) sendLinkMail(app, stored, "verify");
          if (!required) startSession(ctx, stored.id);
          return stored;
        })();
      } catch (error) {
        // Two registrations for one address racing past the check above.
        if (String(error.code).startsWith("SQLITE_CONSTRAINT")) throw new HttpError(409, "email_already_exists");
        throw error;
      }
      trustDevice(ctx, row);
      return reply(201, {
        user: required ? null : publicUser(row),
        email_verification_sent: mail,
        email_verification_required: required,
      });
    },
    { auth: false },
  );

  router.post(
    "/auth/login",
    async (ctx) => {
      const body = requireObject(ctx.body);
      const identifier = typeof body.identifier === "string" ? body.identifier.trim() : "";
      const password = typeof body.password === "string" ? body.password : "";
      const holder = identifier ? findUserByEmail(db, identifier) : undefined;
      const attempt = await signInAttempt(ctx, identifier, holder);
      // Tests hold the sign-in here to land a deletion or a reset while its password is checked.
      await heldByDev(app, ctx, "/auth/login", holder?.id);
      const row = await accountOfMailbox(db, holder, password, attempt.hashing);
      attempt.checked();
      if (!row) throw new HttpError(401, "invalid_credentials");
      attempt.succeeded();
      trustDevice(ctx, row);
      if (app.config.requireEmailVerification && !row.email_verified_at) throw new HttpError(403, "email_not_verified");
      startSession(ctx, row.id);
      return { user: publicUser(row) };
    },
    { auth: false },
  );

  router.post(
    "/auth/logout",
    (ctx) => {
      endSession(ctx);
    },
    { auth: false },
  );

  router.get("/auth/me", (ctx) => ({ user: publicUser(ctx.user) }));

  router.get("/auth/ws-ticket", (ctx) => {
    const ticket = randomToken(24);
    db.prepare("INSERT INTO ws_tickets (ticket_hash, user_id, expires_at) VALUES (?, ?, ?)").run(
      sha256(ticket),
      ctx.user.id,
      new Date(Date.now() + WS_TICKET_TTL_MS).toISOString(),
    );
    return { ticket, expires_in_seconds: WS_TICKET_TTL_MS / 1000 };
  });

  router.post(
    "/auth/forgot-password",
    async (ctx) => {
      const email = normalizeEmail(requireObject(ctx.body).email);
      await resetRequestPace(ctx);
      const row = findUserByEmail(db, email);
      // Counted for the mailbox whether or not it has an account, so the answer is the same.
      takeMail(ctx, email, { owner: row });
      if (row) sendLinkMail(app, row, "reset");
      // Same answer whether or not the address has an account.
      return { ok: true };
    },
    { auth: false },
  );

  router.post(
    "/auth/validate-reset-token",
    (ctx) => {
      const { user } = usableToken(db, requireObject(ctx.body).token, "reset");
      return { ok: true, email: user.email };
    },
    { auth: false },
  );

  router.post(
    "/auth/reset-password",
    async (ctx) => {
      const body = requireObject(ctx.body);
      const { row, user } = usableToken(db, body.token, "reset");
      const problem = passwordProblem(body.new_password);
      if (problem) throw new HttpError(422, problem);
      const passwordHash = await hashPassword(body.new_password, { key: `account\n${user.id}`, signal: ctx.signal });
      const done = db.transaction(() => {
        // Re-checked inside the transaction: two submissions of one link must not both succeed.
        const claimed = db.prepare("UPDATE email_tokens SET used_at = ? WHERE token_hash = ? AND used_at IS NULL").run(nowIso(), row.token_hash);
        if (claimed.changes !== 1) return false;
        db.prepare("UPDATE users SET password_hash = ? WHERE id = ?").run(passwordHash, user.id);
        // Every other reset link of this account dies with the old password.
        db.prepare("DELETE FROM email_tokens WHERE user_id = ? AND purpose = 'reset' AND token_hash != ?").run(user.id, row.token_hash);
        // Whoever knew the old password is signed out everywhere, and no client is trusted any more.
        app.sessions.destroyAllFor(user.id);
        forgetDevices(app, user.id);
        return true;
      })();
      if (!done) throw new HttpError(400, "token_already_used");
      return { ok: true };
    },
    { auth: false },
  );

  router.post(
    "/auth/verify-email",
    (ctx) => {
      const { row, user } = usableToken(db, requireObject(ctx.body).token, "verify");
      const now = nowIso();
      db.transaction(() => {
        db.prepare("UPDATE email_tokens SET used_at = ? WHERE token_hash = ?").run(now, row.token_hash);
        db.prepare("UPDATE users SET email_verified_at = COALESCE(email_verified_at, ?) WHERE id = ?").run(now, user.id);
      })();
      return { ok: true, email: user.email };
    },
    { auth: false },
  );

  router.post("/auth/resend-verification", (ctx) => {
    if (ctx.user.email_verified_at) return { ok: true, already_verified: true };
    takeMail(ctx, ctx.user.email, { owner: ctx.user });
    sendLinkMail(app, ctx.user, "verify");
    return { ok: true, already_verified: false };
  });
}
