// Apple and Google sign-in as far as this machine can offer it. The stand-in plays the provider itself:
// its start page asks for the e-mail and password of an account here (or makes one), then hands back a
// session (web flow) or a one-time grant bound to the desktop flow's code challenge (desktop flow).
// Native (mobile) sign-in and phone codes are not configured here.
import crypto from "node:crypto";
import { HttpError, html, isPlainObject, readBody, redirect, mediaType } from "../lib/http.mjs";
import { dataFolderSecret, hashPassword, hmac, newId, passwordProblem, randomToken, safeEqual, sha256 } from "../lib/crypto.mjs";
import { nowIso } from "../lib/db.mjs";
import { CSRF_COOKIE, issueCsrf, startSession } from "../lib/sessions.mjs";
import { accountForPassword, emailKey, findUserByEmail, newAccountEmail, normalizeEmail, publicUser } from "../lib/users.mjs";
import { signInAttempt, trustDevice } from "../lib/account-limits.mjs";

const PROVIDERS = { apple: "Apple", google: "Google" };
const DESKTOP_CALLBACK = "larkspan://auth/desktop/callback";
const GRANT_TTL_MS = 5 * 60 * 1000;

export const migrations = [
  {
    id: "auth-providers-001-desktop-grants",
    sql: `
      CREATE TABLE desktop_grants (
        grant_hash TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        provider TEXT NOT NULL,
        flow_id TEXT NOT NULL,
        code_challenge TEXT NOT NULL,
        expires_at TEXT NOT NULL,
        used_at TEXT
      );
    `,
  },
];

// A return path of our own pages only: begins with "/" and not with "//" or "/\".
export function safeReturnPath(value) {
  const text = typeof value === "string" ? value.trim() : "";
  return text.startsWith("/") && !text.startsWith("//") && !text.startsWith("/\\") ? text : null;
}

const escapeHtml = (text) => String(text ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

function startParams(source, desktop) {
  const params = {
    next: safeReturnPath(source.get("next")),
    failure_path: safeReturnPath(source.get("failure_path")) ?? "/login",
  };
  if (desktop) {
    params.desktop_flow_id = (source.get("desktop_flow_id") ?? "").trim();
    params.desktop_code_challenge = (source.get("desktop_code_challenge") ?? "").trim();
    if (!/^[0-9a-f]{32}$/.test(params.desktop_flow_id) || !/^[A-Za-z0-9_-]{43}$/.test(params.desktop_code_challenge)) {
      throw new HttpError(400, "invalid_desktop_flow");
    }
  }
  return params;
}

function page(provider, params, csrf, error) {
  const hidden = Object.entries(params)
    .filter(([, v]) => v)
    .map(([k, v]) => `<input type="hidden" name="${k}" value="${escapeHtml(v)}">`)
    .join("\n      ");
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Sign in with ${PROVIDERS[provider]}</title></head>
<body>
  <h1>Sign in with ${PROVIDERS[provider]}</h1>
  <p>Local stand-in of the ${PROVIDERS[provider]} sign-in. Enter an account's e-mail and password; an unknown e-mail creates the account.</p>
  ${error ? `<p role="alert">${escapeHtml(error)}</p>` : ""}
  <form method="post">
      ${hidden}
      <input type="hidden" name="csrf_token" value="${escapeHtml(csrf)}">
      <label>Email <input type="email" name="email" required autocomplete="email"></label>
      <label>Password <input type="password" name="password" required minlength="8"></label>
      <button type="submit" name="action" value="continue">Continue</button>
      <button type="submit" name="action" value="cancel" formnovalidate>Cancel</button>
  </form>
</body></html>`;
}

function withQuery(base, entries) {
  const query = new URLSearchParams(entries.filter(([, v]) => v !== null && v !== undefined && v !== ""));
  return `${base}${base.includes("?") ? "&" : "?"}${query}`;
}

// The form's token is the CSRF cookie signed with a key only this service holds, for this provider and
// flow, with the time it was issued: a cookie planted by another page on this host (cookies do not keep
// ports apart) is worth nothing without the page's own token for it. The post must also come from this
// service's own page: a browser names the page's origin on every form post.
const FORM_TOKEN_TTL_MS = 30 * 60 * 1000;

const formKey = (dataDir) => dataFolderSecret(dataDir, "provider-form.key");

function formToken(key, provider, desktop, cookie, issuedAt = Date.now()) {
  return `${issuedAt}.${hmac(key, `provider-form\n${provider}\n${desktop ? "desktop" : "web"}\n${cookie}\n${issuedAt}`)}`;
}

function formTokenValid(key, provider, desktop, cookie, token) {
  const match = /^(\d{1,15})\.([A-Za-z0-9_-]{43})$/.exec(token ?? "");
  if (!cookie || !match) return false;
  const issuedAt = Number(match[1]);
  if (!(Date.now() - issuedAt < FORM_TOKEN_TTL_MS && issuedAt <= Date.now() + 60_000)) return false;
  return safeEqual(token, formToken(key, provider, desktop, cookie, issuedAt));
}

export function register(router, app) {
  const { db } = app;
  const key = formKey(app.config.dataDir);
  const fromOwnPage = (req) => {
    const origin = req.headers.origin;
    return origin === undefined || origin === `http://${req.headers.host}`;
  };
  const knownProvider = (ctx) => {
    if (!PROVIDERS[ctx.params.provider]) throw new HttpError(404, "not_found");
    return ctx.params.provider;
  };

  for (const desktop of [false, true]) {
    const pattern = desktop ? "/auth/:provider/desktop/start" : "/auth/:provider/start";

    router.get(
      pattern,
      (ctx) => {
        const provider = knownProvider(ctx);
        const params = startParams(ctx.query, desktop);
        const cookie = ctx.cookies[CSRF_COOKIE] || issueCsrf(ctx);
        return html(page(provider, params, formToken(key, provider, desktop, cookie)));
      },
      { auth: false },
    );

    // The form posts back here from the page above (same origin); its CSRF token travels in the form.
    router.post(
      pattern,
      async (ctx) => {
        const provider = knownProvider(ctx);
        if (mediaType(ctx.req) !== "application/x-www-form-urlencoded") throw new HttpError(415, "unsupported_media_type");
        const form = new URLSearchParams((await readBody(ctx.req, 64 * 1024)).toString("utf8"));
        const cookie = ctx.cookies[CSRF_COOKIE];
        if (!fromOwnPage(ctx.req) || !formTokenValid(key, provider, desktop, cookie, form.get("csrf_token"))) {
          throw new HttpError(403, "csrf_failed");
        }
        const params = startParams(form, desktop);
        const failure = (code) =>
          redirect(
            withQuery(desktop ? DESKTOP_CALLBACK : `${app.config.webOrigin}${params.failure_path}`, [
              ...(desktop ? [["desktop_flow_id", params.desktop_flow_id]] : []),
              ["thirdPartyAuthProvider", provider],
              ["thirdPartyAuthError", code],
              ...(desktop
                ? [
                    ["next", params.next],
                    ["failure_path", params.failure_path],
                  ]
                : []),
            ]),
          );
        if (form.get("action") === "cancel") return failure("cancelled");

        const again = (message) => html(page(provider, params, formToken(key, provider, desktop, cookie), message), 400);
        let email;
        try {
          email = normalizeEmail(form.get("email"));
        } catch {
          return again("Enter a valid e-mail address.");
        }
        const password = form.get("password") ?? "";
        let user = findUserByEmail(db, email);
        if (user) {
          let attempt;
          try {
            attempt = await signInAttempt(ctx, email, user);
          } catch (error) {
            if (error.status !== 429) throw error;
            return again("Too many attempts. Try again in a minute.");
          }
          user = await accountForPassword(db, user, password, attempt.hashing);
          attempt.checked();
          if (!user) return again("Wrong e-mail or password.");
          attempt.succeeded();
          trustDevice(ctx, user);
        } else {
          try {
            newAccountEmail(email);
          } catch {
            return again("Enter a valid e-mail address.");
          }
          const problem = passwordProblem(password);
          if (problem) return again("The password needs at least 8 characters with a letter and a digit.");
          const id = newId();
          db.prepare("INSERT INTO users (id, email, email_key, display_name, password_hash, email_verified_at, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)").run(
            id,
            email,
            emailKey(email),
            email.split("@")[0],
            await hashPassword(password, { key: "sign-up", signal: ctx.signal }),
            nowIso(),
            nowIso(),
          );
          user = db.prepare("SELECT * FROM users WHERE id = ?").get(id);
        }

        if (!desktop) {
          startSession(ctx, user.id);
          return redirect(withQuery(`${app.config.webOrigin}/auth/complete`, [["next", params.next]]));
        }
        const grant = randomToken(32);
        db.prepare("INSERT INTO desktop_grants (grant_hash, user_id, provider, flow_id, code_challenge, expires_at) VALUES (?, ?, ?, ?, ?, ?)").run(
          sha256(grant),
          user.id,
          provider,
          params.desktop_flow_id,
          params.desktop_code_challenge,
          new Date(Date.now() + GRANT_TTL_MS).toISOString(),
        );
        return redirect(
          withQuery(DESKTOP_CALLBACK, [
            ["desktop_flow_id", params.desktop_flow_id],
            ["desktop_grant", grant],
            ["thirdPartyAuthProvider", provider],
            ["next", params.next],
            ["failure_path", params.failure_path],
          ]),
        );
      },
      { auth: false, csrf: false, body: "raw" },
    );
  }

  // The desktop program trades the grant, with the verifier only it knows, for a session.
  router.post(
    "/auth/desktop/session/redeem",
    (ctx) => {
      const body = isPlainObject(ctx.body) ? ctx.body : {};
      const grant = typeof body.grant === "string" ? body.grant.trim() : "";
      const verifier = typeof body.code_verifier === "string" ? body.code_verifier : "";
      if (!grant || !verifier) throw new HttpError(400, "session_invalid");
      const row = db.prepare("SELECT * FROM desktop_grants WHERE grant_hash = ?").get(sha256(grant));
      if (!row) throw new HttpError(400, "grant_invalid");
      if (row.used_at) throw new HttpError(400, "grant_already_used");
      if (Date.parse(row.expires_at) <= Date.now()) throw new HttpError(400, "grant_expired");
      const challenge = crypto.createHash("sha256").update(verifier).digest("base64url");
      if (!safeEqual(challenge, row.code_challenge)) throw new HttpError(400, "grant_invalid");
      const claimed = db.prepare("UPDATE desktop_grants SET used_at = ? WHERE grant_hash = ? AND used_at IS NULL").run(nowIso(), row.grant_hash);
      if (claimed.changes !== 1) throw new HttpError(400, "grant_already_used");
      startSession(ctx, row.user_id);
      return { user: publicUser(db.prepare("SELECT * FROM users WHERE id = ?").get(row.user_id)) };
    },
    { auth: false },
  );

  router.get("/auth/native/providers", () => ({ apple: { enabled: false }, google: { enabled: false, server_client_id: null } }), { auth: false });
  for (const provider of Object.keys(PROVIDERS)) {
    router.post(
      `/auth/${provider}/native/exchange`,
      () => {
        throw new HttpError(400, "provider_not_configured");
      },
      { auth: false },
    );
  }
  for (const p of [
    "/auth/phone/login/request-code",
    "/auth/phone/login/verify",
    "/auth/phone/auth/request-code",
    "/auth/phone/auth/verify",
    "/auth/phone/register/request-code",
    "/auth/phone/register/verify",
  ]) {
    router.post(
      p,
      () => {
        throw new HttpError(503, "phone_auth_not_configured");
      },
      { auth: false },
    );
  }
}
