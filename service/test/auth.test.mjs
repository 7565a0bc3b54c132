import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import Database from "better-sqlite3";
import fs from "node:fs";
import path from "node:path";
import { Client, devToken, outbox, startService, tokenFromLastMail, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

test("register signs in; me, logout and login follow the session cookie", async () => {
  const client = new Client(service);
  const email = uniqueEmail("flow");
  const registered = await client.register(email, "abcd1234", "Ada");
  assert.equal(registered.user.email, email);
  assert.equal(registered.user.display_name, "Ada");
  assert.equal(registered.email_verification_sent, true);
  assert.equal(registered.email_verification_required, false);

  const session = client.cookie("larkspan_session");
  assert.ok(session, "session cookie set");
  const me = await client.get("/auth/me");
  assert.equal(me.status, 200);
  assert.equal(me.data.user.id, registered.user.id);

  const logout = await client.post("/auth/logout");
  assert.equal(logout.status, 204);
  assert.equal((await client.get("/auth/me")).status, 401);
  // The old cookie value is dead on the server too, not only dropped by the browser.
  const replay = await fetch(`${service.api}/auth/me`, { headers: { Cookie: `larkspan_session=${session}` } });
  assert.equal(replay.status, 401);

  const login = await client.post("/auth/login", { identifier: `  ${email.toUpperCase()} `, password: "abcd1234" });
  assert.equal(login.status, 200);
  assert.equal(login.data.user.id, registered.user.id);
  assert.equal((await client.get("/auth/me")).data.user.email, email);
});

test("sign-in failures do not tell a wrong password from an unknown address", async () => {
  const owner = new Client(service);
  const email = uniqueEmail("login");
  await owner.register(email, "right1234");
  const cases = [
    { identifier: email, password: "wrong1234" },
    { identifier: uniqueEmail("nobody"), password: "right1234" },
    { identifier: "", password: "" },
  ];
  for (const body of cases) {
    const client = new Client(service);
    await client.csrf();
    const res = await client.post("/auth/login", body);
    assert.deepEqual([res.status, res.data], [401, { detail: "invalid_credentials" }], JSON.stringify(body));
    assert.equal(client.cookie("larkspan_session"), undefined);
  }
});

test("registration checks address, password rules and duplicates", async () => {
  const taken = uniqueEmail("taken");
  await new Client(service).register(taken);
  const cases = [
    { body: { email: taken, password: "abcd1234" }, status: 409, detail: "email_already_exists" },
    { body: { email: taken.toUpperCase(), password: "abcd1234" }, status: 409, detail: "email_already_exists" },
    { body: { email: "not-an-address", password: "abcd1234" }, status: 422, detail: "invalid_email" },
    { body: { email: uniqueEmail(), password: "abc123" }, status: 422, detail: "password_too_short" },
    { body: { email: uniqueEmail(), password: "12345678" }, status: 422, detail: "password_missing_letter" },
    { body: { email: uniqueEmail(), password: "abcdefgh" }, status: 422, detail: "password_missing_digit" },
  ];
  for (const { body, status, detail } of cases) {
    const client = new Client(service);
    await client.csrf();
    const res = await client.post("/auth/register", { display_name: "X", ...body });
    assert.deepEqual([res.status, res.data.detail], [status, detail], JSON.stringify(body));
  }
});

test("passwords are stored as salted scrypt hashes", async () => {
  const a = uniqueEmail("hash");
  const b = uniqueEmail("hash");
  await new Client(service).register(a, "same1234");
  await new Client(service).register(b, "same1234");
  const db = new Database(path.join(service.dataDir, "service.sqlite3"), { readonly: true });
  const hashes = [a, b].map((e) => db.prepare("SELECT password_hash FROM users WHERE email = ?").pluck().get(e));
  db.close();
  for (const hash of hashes) {
    assert.match(hash, /^scrypt\$/);
    assert.ok(!hash.includes("same1234"));
  }
  assert.notEqual(hashes[0], hashes[1]);
});

test("forgot and reset password through the mailed link", async () => {
  const email = uniqueEmail("reset");
  const user = new Client(service);
  await user.register(email, "old12345");

  const stranger = new Client(service);
  await stranger.csrf();
  const unknown = await stranger.post("/auth/forgot-password", { email: uniqueEmail("ghost") });
  const known = await stranger.post("/auth/forgot-password", { email });
  assert.deepEqual([unknown.status, unknown.data], [known.status, known.data]);

  const mails = await outbox(service, email);
  assert.equal(mails.at(-1).subject, "Reset your password");
  const token = tokenFromLastMail(mails, "/reset-password");

  const valid = await stranger.post("/auth/validate-reset-token", { token });
  assert.deepEqual(valid.data, { ok: true, email });

  // A rejected password leaves the link usable.
  const weak = await stranger.post("/auth/reset-password", { token, new_password: "newpassword" });
  assert.deepEqual([weak.status, weak.data.detail], [422, "password_missing_digit"]);

  const done = await stranger.post("/auth/reset-password", { token, new_password: "new12345" });
  assert.deepEqual([done.status, done.data], [200, { ok: true }]);
  assert.equal((await user.get("/auth/me")).status, 401, "existing sessions end with the reset");

  const again = await stranger.post("/auth/reset-password", { token, new_password: "other1234" });
  assert.equal(again.data.detail, "token_already_used");
  assert.equal((await stranger.post("/auth/validate-reset-token", { token })).data.detail, "token_already_used");

  assert.equal((await stranger.post("/auth/login", { identifier: email, password: "old12345" })).status, 401);
  assert.equal((await stranger.post("/auth/login", { identifier: email, password: "new12345" })).status, 200);
});

test("reset tokens: unknown, expired and missing", async () => {
  const email = uniqueEmail("expire");
  const client = new Client(service);
  await client.register(email);
  await client.post("/auth/forgot-password", { email });
  const token = tokenFromLastMail(await outbox(service, email), "/reset-password");

  const db = new Database(path.join(service.dataDir, "service.sqlite3"));
  db.prepare("UPDATE email_tokens SET expires_at = ? WHERE purpose = 'reset' AND email = ?").run(new Date(Date.now() - 1000).toISOString(), email);
  db.close();

  const cases = [
    { body: { token }, detail: "token_expired" },
    { body: { token: "no-such-token" }, detail: "invalid_token" },
    { body: {}, detail: "invalid_token" },
  ];
  for (const { body, detail } of cases) {
    for (const p of ["/auth/validate-reset-token", "/auth/reset-password"]) {
      const res = await client.post(p, { new_password: "fresh1234", ...body });
      assert.deepEqual([res.status, res.data.detail], [400, detail], `${p} ${JSON.stringify(body)}`);
    }
  }
});

test("a password reset ends every other outstanding reset link, older and newer alike", async () => {
  const email = uniqueEmail("resets");
  const client = new Client(service);
  await client.register(email, "old12345");
  const links = [];
  for (let i = 0; i < 3; i++) {
    await client.post("/auth/forgot-password", { email });
    links.push(tokenFromLastMail(await outbox(service, email), "/reset-password"));
  }
  assert.equal(new Set(links).size, 3);
  const reset = await client.post("/auth/reset-password", { token: links[1], new_password: "new12345" });
  assert.equal(reset.status, 200);
  for (const [token, detail] of [
    [links[0], "invalid_token"],
    [links[1], "token_already_used"],
    [links[2], "invalid_token"],
  ]) {
    for (const p of ["/auth/validate-reset-token", "/auth/reset-password"]) {
      const res = await client.post(p, { token, new_password: "other1234" });
      assert.deepEqual([res.status, res.data.detail], [400, detail], p);
    }
  }
  const fresh = new Client(service);
  await fresh.csrf();
  assert.equal((await fresh.post("/auth/login", { identifier: email, password: "new12345" })).status, 200);
});

test("a sign-in whose password check is overtaken by the account's deletion or a password reset leaves no session", async () => {
  const dev = async (route, body) => {
    const res = await fetch(`${service.api}/dev/holds${route}`, {
      method: "POST",
      headers: { "content-type": "application/json", "X-Larkspan-Dev-Token": devToken(service) },
      body: JSON.stringify(body),
    });
    return { status: res.status, data: res.status === 204 ? null : await res.json() };
  };
  const overtaken = {
    deletion: async (email, owner) => assert.equal((await owner.delete("/settings/account")).status, 200),
    // The reset's new password is stored while the sign-in checks the old one.
    reset: async (email, owner) => {
      assert.equal((await owner.post("/auth/forgot-password", { email })).status, 200);
      const token = tokenFromLastMail(await outbox(service, email), "/reset-password");
      assert.equal((await owner.post("/auth/reset-password", { token, new_password: "newpassw0rd" })).status, 200);
    },
  };
  for (const [what, change] of Object.entries(overtaken)) {
    const email = uniqueEmail(`overtaken-${what}`);
    const owner = new Client(service);
    await owner.register(email);
    const other = new Client(service);
    await other.csrf();
    // The sign-in is held once it has read the account, before its password is checked; the change
    // lands while it waits.
    const hold = await dev("", { email, path: "/auth/login", until_released: true });
    assert.equal(hold.status, 201, what);
    const login = other.post("/auth/login", { identifier: email, password: "passw0rd!" });
    assert.equal((await dev("/arrived", { id: hold.data.id })).status, 204, what);
    await change(email, owner);
    assert.equal((await dev("/release", { id: hold.data.id })).status, 204, what);
    const answer = await login;
    assert.deepEqual([answer.status, answer.data.detail], [401, "invalid_credentials"], what);
    assert.equal((await other.get("/auth/me")).status, 401, what);
  }
  // A released hold is gone; an unknown one was never there.
  for (const id of ["nope", 42]) assert.equal((await dev("/release", { id })).status, 404, String(id));
  assert.deepEqual((await dev("/arrived", { id: "nope", wait_ms: 0 })).status, 408);
  assert.doesNotMatch(service.log(), /unhandled|FOREIGN KEY/i);
});

test("the outbox lists mails only to a caller holding the owner-only token file", async () => {
  const file = path.join(service.dataDir, "dev-outbox.token");
  assert.equal(fs.statSync(file).mode & 0o777, 0o600);
  const url = `${service.api}/dev/outbox`;
  for (const headers of [{}, { "X-Larkspan-Dev-Token": "" }, { "X-Larkspan-Dev-Token": "guess" }, { Authorization: `Bearer ${devToken(service)}` }]) {
    const res = await fetch(url, { headers });
    assert.deepEqual([res.status, (await res.json()).detail], [403, "dev_token_required"], JSON.stringify(Object.keys(headers)));
  }
  const res = await fetch(url, { headers: { "X-Larkspan-Dev-Token": devToken(service) } });
  assert.equal(res.status, 200);
  assert.ok(Array.isArray((await res.json()).items));
});

test("e-mail verification through the mailed link", async () => {
  const email = uniqueEmail("verify");
  const client = new Client(service);
  await client.register(email);
  const token = tokenFromLastMail(await outbox(service, email), "/verify-email");

  // The link works in any browser, signed in or not.
  const other = new Client(service);
  await other.csrf();
  const verified = await other.post("/auth/verify-email", { token });
  assert.deepEqual([verified.status, verified.data], [200, { ok: true, email }]);
  assert.equal((await client.get("/auth/me")).data.user.email_verified, true);

  assert.equal((await other.post("/auth/verify-email", { token })).data.detail, "token_already_used");
  assert.equal((await other.post("/auth/verify-email", { token: "bogus" })).data.detail, "invalid_token");
  assert.deepEqual((await client.post("/auth/resend-verification")).data, { ok: true, already_verified: true });
});

test("resending verification mails a new working link", async () => {
  const email = uniqueEmail("resend");
  const client = new Client(service);
  await client.register(email);
  const first = tokenFromLastMail(await outbox(service, email), "/verify-email");
  const resent = await client.post("/auth/resend-verification");
  assert.deepEqual(resent.data, { ok: true, already_verified: false });
  const mails = await outbox(service, email);
  assert.equal(mails.length, 2);
  const second = tokenFromLastMail(mails, "/verify-email");
  assert.notEqual(first, second);
  assert.equal((await client.post("/auth/verify-email", { token: second })).status, 200);
});

test("with verification required, registration signs nobody in until the address is confirmed", async (t) => {
  const strict = await startService(["--require-email-verification"]);
  t.after(() => strict.stop());
  const email = uniqueEmail("strict");
  const client = new Client(strict);
  const result = await client.register(email, "abcd1234");
  assert.equal(result.user, null);
  assert.equal(result.email_verification_required, true);
  assert.equal((await client.get("/auth/me")).status, 401);
  assert.deepEqual((await client.post("/auth/login", { identifier: email, password: "abcd1234" })).data, {
    detail: "email_not_verified",
  });
  const token = tokenFromLastMail(await outbox(strict, email), "/verify-email");
  await client.post("/auth/verify-email", { token });
  assert.equal((await client.post("/auth/login", { identifier: email, password: "abcd1234" })).status, 200);
});
