import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import { Client, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

function desktopFlow() {
  const flowId = crypto.randomBytes(16).toString("hex");
  const verifier = crypto.randomBytes(32).toString("hex");
  const challenge = crypto.createHash("sha256").update(verifier).digest("base64url");
  return { flowId, verifier, challenge };
}

// Opens the provider page like the system browser would and submits its form.
async function signInAtProvider(browser, startPath, fields) {
  const start = await browser.get(startPath);
  assert.equal(start.status, 200);
  assert.match(start.headers.get("content-type"), /^text\/html/);
  const csrf = start.text.match(/name="csrf_token" value="([^"]+)"/)[1];
  const form = new URLSearchParams([...start.text.matchAll(/type="hidden" name="([^"]+)" value="([^"]*)"/g)].map((m) => [m[1], m[2].replaceAll("&amp;", "&")]));
  for (const [k, v] of Object.entries(fields)) form.set(k, v);
  form.set("csrf_token", csrf);
  return browser.request("POST", startPath.split("?")[0], {
    body: form.toString(),
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    origin: service.base,
    csrf: false,
  });
}

test("desktop sign-in: the grant comes back through the deep link and redeems once with the verifier", async () => {
  const email = uniqueEmail("desktop");
  await new Client(service).register(email, "abcd1234");
  const { flowId, verifier, challenge } = desktopFlow();
  const startPath = `/auth/google/desktop/start?next=%2Ftoday&failure_path=%2Fregister&desktop_flow_id=${flowId}&desktop_code_challenge=${challenge}`;

  const browser = new Client(service, { origin: null });
  const wrong = await signInAtProvider(browser, startPath, { email, password: "wrong1234", action: "continue" });
  assert.equal(wrong.status, 400);
  assert.match(wrong.text, /Wrong e-mail or password/);

  const done = await signInAtProvider(browser, startPath, { email, password: "abcd1234", action: "continue" });
  assert.equal(done.status, 303);
  const callback = new URL(done.headers.get("location"));
  assert.equal(`${callback.protocol}//${callback.host}${callback.pathname}`, "larkspan://auth/desktop/callback");
  assert.deepEqual([...callback.searchParams.keys()], ["desktop_flow_id", "desktop_grant", "thirdPartyAuthProvider", "next", "failure_path"]);
  assert.equal(callback.searchParams.get("desktop_flow_id"), flowId);
  assert.equal(callback.searchParams.get("next"), "/today");
  assert.equal(browser.cookie("larkspan_session"), undefined, "the browser itself is not signed in");
  const grant = callback.searchParams.get("desktop_grant");

  const program = new Client(service, { origin: "app://localhost" });
  await program.csrf();
  const badVerifier = await program.post("/auth/desktop/session/redeem", { grant, code_verifier: desktopFlow().verifier });
  assert.deepEqual([badVerifier.status, badVerifier.data.detail], [400, "grant_invalid"]);
  const redeemed = await program.post("/auth/desktop/session/redeem", { grant, code_verifier: verifier });
  assert.equal(redeemed.status, 200);
  assert.equal(redeemed.data.user.email, email);
  assert.equal((await program.get("/auth/me")).data.user.email, email);
  const replay = await program.post("/auth/desktop/session/redeem", { grant, code_verifier: verifier });
  assert.equal(replay.data.detail, "grant_already_used");
});

test("desktop sign-in: cancelling returns the error through the deep link; bad starts are refused", async () => {
  const { flowId, challenge } = desktopFlow();
  const browser = new Client(service, { origin: null });
  const cancelled = await signInAtProvider(
    browser,
    `/auth/apple/desktop/start?next=%2F%2Fevil.test&desktop_flow_id=${flowId}&desktop_code_challenge=${challenge}`,
    { action: "cancel" },
  );
  const callback = new URL(cancelled.headers.get("location"));
  assert.equal(callback.searchParams.get("thirdPartyAuthError"), "cancelled");
  assert.equal(callback.searchParams.get("thirdPartyAuthProvider"), "apple");
  assert.equal(callback.searchParams.get("next"), null, "an unsafe return path is dropped");
  assert.equal(callback.searchParams.get("failure_path"), "/login");

  for (const path of [
    `/auth/apple/desktop/start?desktop_flow_id=${flowId}`,
    `/auth/apple/desktop/start?desktop_flow_id=xyz&desktop_code_challenge=${challenge}`,
  ]) {
    assert.equal((await browser.get(path)).status, 400, path);
  }
  assert.equal((await browser.get("/auth/facebook/start")).status, 404);
  // The form's own token is required.
  const forged = await browser.request("POST", "/auth/google/start", {
    body: "action=continue&email=a%40b.co&password=abcd1234",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    csrf: false,
  });
  assert.equal(forged.status, 403);
});

test("web sign-in at the provider page signs the browser in and returns to the completion page", async () => {
  const email = uniqueEmail("web");
  const browser = new Client(service, { origin: null });
  const done = await signInAtProvider(browser, "/auth/apple/start?next=%2Fonboarding", { email, password: "abcd1234", action: "continue" });
  assert.equal(done.status, 303);
  assert.equal(done.headers.get("location"), "http://127.0.0.1:5065/auth/complete?next=%2Fonboarding");
  const me = await browser.get("/auth/me");
  assert.equal(me.data.user.email, email, "an unknown e-mail made the account");
});

test("native and phone sign-in answer that they are not configured", async () => {
  const client = new Client(service);
  await client.csrf();
  assert.deepEqual((await client.get("/auth/native/providers")).data, {
    apple: { enabled: false },
    google: { enabled: false, server_client_id: null },
  });
  assert.equal((await client.post("/auth/google/native/exchange", { id_token: "x", nonce: "y" })).data.detail, "provider_not_configured");
  const phone = await client.post("/auth/phone/login/request-code", { phone_number: "+100" });
  assert.deepEqual([phone.status, phone.data.detail], [503, "phone_auth_not_configured"]);
});

test("the provider form takes only its own page's token, bound to the service's key, from its own origin", async () => {
  const email = uniqueEmail("formcsrf");
  const browser = new Client(service);
  const start = await browser.get("/auth/google/start?next=%2Ftoday");
  const token = start.text.match(/name="csrf_token" value="([^"]+)"/)[1];
  const cookie = browser.cookie("quorve_csrf");
  assert.notEqual(token, cookie);
  const post = (fields, { origin = service.base, cookies = null, path = "/auth/google/start" } = {}) => {
    const client = new Client(service);
    for (const [k, v] of Object.entries(cookies ?? { quorve_csrf: cookie })) client.cookies.set(k, v);
    return client.request("POST", path, {
      body: new URLSearchParams({ action: "continue", email, password: "abcd1234", ...fields }).toString(),
      headers: { "Content-Type": "application/x-www-form-urlencoded" },
      origin,
      csrf: false,
    });
  };
  // Each case is what a page elsewhere on this host could send after planting a cookie.
  const refused = [
    ["a planted cookie echoed as the token", post({ csrf_token: "planted" }, { cookies: { quorve_csrf: "planted" } })],
    ["the page's token with a different cookie", post({ csrf_token: token }, { cookies: { quorve_csrf: "planted" } })],
    ["the page's token with no cookie", post({ csrf_token: token }, { cookies: {} })],
    ["another provider's form", post({ csrf_token: token }, { path: "/auth/apple/start" })],
    ["the desktop flow's form", post({ csrf_token: token }, { path: "/auth/google/desktop/start" })],
    ["a forged time", post({ csrf_token: `${Date.now()}.${token.split(".")[1]}` })],
    ["a post from another origin", post({ csrf_token: token }, { origin: "http://127.0.0.1:6666" })],
    ["a post from an opaque origin", post({ csrf_token: token }, { origin: "null" })],
  ];
  for (const [what, pending] of refused) {
    const res = await pending;
    assert.deepEqual([res.status, res.data?.detail], [403, "csrf_failed"], what);
  }
  assert.equal((await post({ csrf_token: token })).status, 303);
});
