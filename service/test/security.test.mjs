import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Client, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

test("mutations need the CSRF cookie echoed in X-CSRF-Token; reads never do", async () => {
  const client = new Client(service);
  await client.register(uniqueEmail("csrf"));
  const token = decodeURIComponent(client.cookie("quorve_csrf"));
  const cases = [
    { name: "missing header", headers: {}, status: 403 },
    { name: "wrong header", headers: { "X-CSRF-Token": "nope" }, status: 403 },
    { name: "empty header", headers: { "X-CSRF-Token": "" }, status: 403 },
    { name: "matching header", headers: { "X-CSRF-Token": token }, status: 200 },
    { name: "header in other letter case", headers: { "x-csrf-token": token }, status: 200 },
  ];
  for (const { name, headers, status } of cases) {
    const res = await client.request("PATCH", "/settings/preferences", { json: { focus_duration_minutes: 30 }, headers, csrf: false });
    assert.equal(res.status, status, name);
    if (status === 403) assert.deepEqual(res.data, { detail: "csrf_failed" }, name);
  }
  // Without the cookie, a header alone proves nothing.
  const noCookie = new Client(service);
  noCookie.cookies.set("larkspan_session", client.cookie("larkspan_session"));
  const res = await noCookie.request("POST", "/auth/logout", { headers: { "X-CSRF-Token": token }, csrf: false });
  assert.deepEqual([res.status, res.data], [403, { detail: "csrf_failed" }]);
  assert.equal((await client.get("/settings/preferences", { csrf: false })).status, 200);
});

test("one CSRF token per session: GET /auth/csrf hands back the same one, sign-in and sign-out change it", async () => {
  const client = new Client(service);
  const anonymous = await client.csrf();
  assert.equal(await client.csrf(), anonymous, "signed out, asking again keeps the cookie's token");
  const email = uniqueEmail("session-token");
  await client.register(email);
  const signedIn = decodeURIComponent(client.cookie("quorve_csrf"));
  assert.notEqual(signedIn, anonymous, "sign-in brings a new token");
  const asked = await client.get("/auth/csrf");
  assert.equal(asked.headers.get("cache-control"), "no-store");
  assert.equal(asked.data.csrf_token, signedIn);
  assert.equal(await client.csrf(), signedIn);

  // Writes that overlap, each with the token it read, all pass: none cancels another's token.
  const writes = await Promise.all(
    [15, 20, 25].map((minutes) =>
      client.patch("/settings/preferences", { focus_duration_minutes: minutes }, { csrf: false, headers: { "X-CSRF-Token": signedIn } }),
    ),
  );
  assert.deepEqual(
    writes.map((w) => w.status),
    [200, 200, 200],
  );

  // The token belongs to its session: another session's token, even echoed in that session's own
  // cookie, is refused.
  const other = new Client(service);
  await other.register(uniqueEmail("other-session"));
  const otherToken = decodeURIComponent(other.cookie("quorve_csrf"));
  assert.notEqual(otherToken, signedIn);
  const planted = new Client(service);
  planted.cookies.set("larkspan_session", client.cookie("larkspan_session"));
  planted.cookies.set("quorve_csrf", otherToken);
  const refused = await planted.patch("/settings/preferences", { focus_duration_minutes: 50 });
  assert.deepEqual([refused.status, refused.data], [403, { detail: "csrf_failed" }]);

  await client.post("/auth/logout", {});
  const afterLogout = decodeURIComponent(client.cookie("quorve_csrf"));
  assert.ok(afterLogout && afterLogout !== signedIn, "sign-out brings a new token");
  const again = await client.post("/auth/login", { identifier: email, password: "passw0rd!" });
  assert.equal(again.status, 200);
  const secondSession = decodeURIComponent(client.cookie("quorve_csrf"));
  assert.ok(![anonymous, signedIn, afterLogout].includes(secondSession), "a new session, a new token");
  const stale = await client.patch("/settings/preferences", { focus_duration_minutes: 45 }, { csrf: false, headers: { "X-CSRF-Token": signedIn } });
  assert.equal(stale.status, 403, "the ended session's token is worth nothing");
  assert.equal((await client.patch("/settings/preferences", { focus_duration_minutes: 45 })).status, 200);
});

test("multipart uploads skip the CSRF header but must come from an allowed origin", async () => {
  const client = new Client(service);
  await client.register(uniqueEmail("upload"));
  const cases = [
    { origin: "app://localhost", status: 201 },
    { origin: "http://127.0.0.1:5065", status: 201 },
    { origin: "http://evil.test", status: 403 },
    { origin: "null", status: 403 },
    { origin: null, status: 403 },
  ];
  for (const { origin, status } of cases) {
    const form = new FormData();
    form.append("file", new Blob(["hello"], { type: "text/plain" }), "note.txt");
    const res = await client.request("POST", "/uploads/store", { body: form, origin, csrf: false });
    assert.equal(res.status, status, String(origin));
    if (status === 403) assert.equal(res.data.detail, "csrf_failed");
  }
  // A JSON mutation from an allowed origin still needs the header: the origin alone is not enough.
  const json = await client.request("PATCH", "/settings/preferences", { json: { timezone: "UTC" }, origin: "app://localhost", csrf: false });
  assert.equal(json.status, 403);
});

test("CORS: allowed origins are echoed with credentials, others get no CORS headers", async () => {
  const cases = [
    { origin: "app://localhost", allowed: true },
    { origin: "http://127.0.0.1:5065", allowed: true },
    { origin: "http://127.0.0.1:5066", allowed: false },
    { origin: "http://localhost:5065", allowed: false },
    { origin: "https://app.localhost.evil.test", allowed: false },
    { origin: null, allowed: false },
  ];
  for (const { origin, allowed } of cases) {
    const client = new Client(service, { origin });
    for (const res of [await client.get("/auth/csrf"), await client.get("/auth/me")]) {
      assert.equal(res.headers.get("access-control-allow-origin"), allowed ? origin : null, String(origin));
      assert.equal(res.headers.get("access-control-allow-credentials"), allowed ? "true" : null, String(origin));
      assert.match(res.headers.get("vary") ?? "", /Origin/);
    }
  }
});

test("preflights list the methods and the client's custom headers for allowed origins only", async () => {
  const preflight = (origin) =>
    fetch(`${service.api}/settings/preferences`, {
      method: "OPTIONS",
      headers: {
        Origin: origin,
        "Access-Control-Request-Method": "PATCH",
        "Access-Control-Request-Headers": "content-type,x-csrf-token,x-quorve-ui-locale",
      },
    });
  const ok = await preflight("app://localhost");
  assert.equal(ok.status, 204);
  assert.equal(ok.headers.get("access-control-allow-origin"), "app://localhost");
  assert.equal(ok.headers.get("access-control-allow-credentials"), "true");
  const methods = ok.headers.get("access-control-allow-methods").split(/,\s*/);
  for (const m of ["GET", "POST", "PUT", "PATCH", "DELETE"]) assert.ok(methods.includes(m), m);
  const headers = ok.headers.get("access-control-allow-headers").toLowerCase().split(/,\s*/);
  for (const h of ["content-type", "x-csrf-token", "x-quorve-ui-locale", "x-quorve-content-locale", "x-quorve-locale-context", "x-larkspan-client-platform"]) {
    assert.ok(headers.includes(h), h);
  }
  const refused = await preflight("http://evil.test");
  assert.equal(refused.headers.get("access-control-allow-origin"), null);
  assert.equal(refused.headers.get("access-control-allow-methods"), null);
});

test("signed-out calls get 401, unknown paths 404, and no success is an empty 200", async () => {
  const anonymous = new Client(service);
  await anonymous.csrf();
  for (const [method, path] of [
    ["GET", "/auth/me"],
    ["GET", "/settings"],
    ["GET", "/settings/preferences"],
    ["GET", "/devices"],
    ["GET", "/onboarding/status"],
    ["POST", "/auth/resend-verification"],
  ]) {
    const res = await anonymous.request(method, path);
    assert.deepEqual([res.status, res.data], [401, { detail: "not_authenticated" }], `${method} ${path}`);
  }
  const missing = await anonymous.get("/no/such/endpoint");
  assert.deepEqual([missing.status, missing.data], [404, { detail: "not_found" }]);
  const bad = await anonymous.request("POST", "/auth/login", { body: "{not json", headers: { "Content-Type": "application/json" } });
  assert.deepEqual([bad.status, bad.data], [400, { detail: "invalid_json" }]);

  const client = new Client(service);
  await client.register(uniqueEmail("shape"));
  for (const res of [await client.get("/auth/me"), await client.get("/settings"), await client.post("/auth/logout")]) {
    if (res.status === 204) assert.equal(res.text, "");
    else {
      assert.equal(res.status, 200);
      assert.match(res.headers.get("content-type"), /^application\/json/);
      assert.ok(res.text.length > 0);
    }
  }
});
