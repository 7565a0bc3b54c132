// Connections of a local program without an account: however it sends its requests (bodies too large or
// too slow for their deadline, headers that never end, reconnecting as soon as it is cut off), a
// signed-in user still reads and writes and a fresh sign-up still succeeds. What cannot be placed is
// told so (503 with Retry-After), and a fresh connection is never given up before an older stalled one.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, it } from "node:test";
import { PAGE_ORIGIN, cookieHeader, requestAlone, signedIn, startService, uniqueEmail, until } from "./helpers.mjs";

const loginHead = (length) => `POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: ${length}\r\n\r\n`;

// A connection that sends `head` and then `bytesPerSecond` of `filler` (in pieces every 100 ms), never
// finishing; answers { socket, sent(), answer } where sent() counts the bytes written (the head among
// them) and answer resolves to what the service sent back before it closed the connection.
function slowSender(port, head, bytesPerSecond, filler = "a") {
  const socket = net.connect(port, "127.0.0.1");
  socket.setNoDelay(true);
  socket.on("error", () => {});
  let sent = 0;
  let text = "";
  let timer = null;
  socket.on("data", (chunk) => (text += chunk.toString("latin1")));
  socket.on("connect", () => {
    socket.write(head);
    sent += head.length;
    const piece = filler.repeat(Math.max(1, Math.round(bytesPerSecond / 10)));
    timer = setInterval(() => {
      socket.write(piece);
      sent += piece.length;
    }, 100);
  });
  const answer = new Promise((resolve) =>
    socket.on("close", () => {
      clearInterval(timer);
      resolve(text);
    }),
  );
  return { socket, sent: () => sent, answer };
}

// `count` slow senders, each opened again as soon as the service closes it when `reconnect`.
function flood(port, count, { head, bytesPerSecond, reconnect }) {
  const senders = new Set();
  let stopped = false;
  let closed = 0;
  let sentByClosed = 0;
  const open = () => {
    const sender = slowSender(port, head, bytesPerSecond);
    senders.add(sender);
    sender.answer.then(() => {
      senders.delete(sender);
      sentByClosed += sender.sent();
      if (stopped) return;
      closed += 1;
      if (reconnect) setImmediate(open);
    });
  };
  for (let i = 0; i < count; i++) open();
  return {
    closed: () => closed,
    open: () => senders.size,
    sent: () => sentByClosed + [...senders].reduce((sum, sender) => sum + sender.sent(), 0),
    leastSent: () => Math.min(...[...senders].map((sender) => sender.sent())),
    stop() {
      stopped = true;
      for (const { socket } of senders) socket.destroy();
    },
  };
}

const status = (answer) => Number(/^HTTP\/1\.1 (\d+)/.exec(answer)?.[1] ?? 0);

// What a page does on connections of its own: a read and a write signed in, and a fresh sign-up.
async function bystanders(service, user) {
  const cookie = cookieHeader(user);
  const csrf = decodeURIComponent(user.cookie("quorve_csrf"));
  const read = await requestAlone(`${service.api}/auth/me`, { headers: { Cookie: cookie, Origin: PAGE_ORIGIN } });
  const write = await requestAlone(`${service.api}/tasks`, {
    method: "POST",
    headers: { Cookie: cookie, Origin: PAGE_ORIGIN, "X-CSRF-Token": csrf, "Content-Type": "application/json" },
    body: JSON.stringify({ title: "Still here" }),
  });
  const signUp = await registerAlone(service);
  return { read: read.status, write: write.status, signUp: signUp.status };
}

// Signs a fresh account up on connections of their own (none is left open); answers the registration.
async function registerAlone(service) {
  const token = JSON.parse((await requestAlone(`${service.api}/auth/csrf`, { headers: { Origin: PAGE_ORIGIN } })).text).csrf_token;
  return requestAlone(`${service.api}/auth/register`, {
    method: "POST",
    headers: { Cookie: `quorve_csrf=${token}`, Origin: PAGE_ORIGIN, "X-CSRF-Token": token, "Content-Type": "application/json" },
    body: JSON.stringify({ email: uniqueEmail("alone"), password: "passw0rd!", display_name: "Alone" }),
  });
}

describe("floods of requests without a session", () => {
  // A budget of 40 places; a body of a route without a session has two seconds.
  const LIMITS = { requestConnections: 40, openBodyMs: 2000 };
  const FLOOD = 120;
  let service;
  let port;
  let user;
  before(async () => {
    service = await startService([], { env: { LARKSPAN_SERVICE_LIMITS: JSON.stringify(LIMITS) } });
    port = Number(new URL(service.base).port);
    user = await signedIn(service, "bystander");
  });
  after(() => service.stop());

  const FLOODS = [
    { name: "1 MB sign-in bodies at 1.2 KB/s, reconnecting", head: loginHead(1_000_000), bytesPerSecond: 1200, reconnect: true },
    { name: "8 KB sign-in bodies at 1.2 KB/s, held", head: loginHead(8000), bytesPerSecond: 1200, reconnect: false },
    { name: "8 KB sign-in bodies at 1.2 KB/s, reconnecting", head: loginHead(8000), bytesPerSecond: 1200, reconnect: true },
    { name: "8 KB sign-in bodies at 3 KB/s, reconnecting", head: loginHead(8000), bytesPerSecond: 3000, reconnect: true },
    { name: "headers that never end, at 1.2 KB/s, reconnecting", head: "GET /api/v1/auth/csrf HTTP/1.1\r\nX-Slow: ", bytesPerSecond: 1200, reconnect: true },
  ];
  for (const { name, ...how } of FLOODS) {
    it(`serves a signed-in read and write and a fresh sign-up under ${name}`, { timeout: 90_000 }, async () => {
      const slow = flood(port, FLOOD, how);
      try {
        // The flood has outgrown the budget and the service has closed some of it to make room; what is
        // still open has sent 1.5 KB a connection (held, such bodies are past a second at more than
        // 1 KiB/s), or, reconnecting, the flood has sent as much in all.
        await until(
          () => slow.closed() >= FLOOD - LIMITS.requestConnections && (slow.sent() >= FLOOD * 1500 || slow.leastSent() >= 1500),
          "the flood to outgrow the budget and send 1.5 KB a connection",
        );
        for (let round = 0; round < 3; round++) assert.deepEqual(await bystanders(service, user), { read: 200, write: 200, signUp: 201 });
        if (how.reconnect) assert.ok(slow.open() > 0, "the flood stopped before the bystanders were served");
      } finally {
        slow.stop();
      }
    });
  }

  it("refuses a sign-in declaring more than a few KB with 413 before its body is sent", async () => {
    // Only the head goes out; the answer comes all the same, and the connection is closed.
    const socket = net.connect(port, "127.0.0.1", () => socket.write(loginHead(1_000_000)));
    let answer = "";
    socket.on("data", (chunk) => (answer += chunk));
    await new Promise((resolve) => socket.on("close", resolve));
    assert.equal(status(answer), 413, answer);
    assert.match(answer, /payload_too_large/);
  });
});

// A fresh account's Cookie header.
async function signUpAlone(service) {
  const res = await registerAlone(service);
  assert.equal(res.status, 201, res.text);
  return res.headers["set-cookie"].map((line) => line.split(";")[0]).join("; ");
}

describe("a full budget", () => {
  const BUDGET = 10;

  it("refuses a fresh request without a session with 503 and Retry-After, and gives a signed-in read a place", async (t) => {
    // Sign-in bodies that arrive in time for their (long) deadline hold every place.
    const service = await startService([], { env: { LARKSPAN_SERVICE_LIMITS: JSON.stringify({ requestConnections: BUDGET, openBodyMs: 20_000 }) } });
    const port = Number(new URL(service.base).port);
    const cookie = await signUpAlone(service);
    const senders = Array.from({ length: BUDGET }, () => slowSender(port, loginHead(8000), 1200));
    t.after(async () => {
      for (const { socket } of senders) socket.destroy();
      await service.stop();
    });
    await until(() => senders.every((s) => s.sent() >= 1200), "the bodies to be under way");

    const refused = await requestAlone(`${service.api}/auth/csrf`, { headers: { Origin: PAGE_ORIGIN } });
    assert.equal(refused.status, 503, refused.text);
    assert.match(refused.headers["retry-after"], /^\d+$/);
    assert.equal(refused.headers["access-control-allow-origin"], PAGE_ORIGIN);
    assert.deepEqual(JSON.parse(refused.text), { detail: "service_busy" });

    const read = await requestAlone(`${service.api}/auth/me`, { headers: { Cookie: cookie, Origin: PAGE_ORIGIN } });
    assert.equal(read.status, 200, read.text);
  });

  it("answers one account's requests past its share 503 with Retry-After, those it gives up under way too, never with a reset", async (t) => {
    // A budget of 16: an account's share is 2. Its steady 1 MB task bodies fill the budget one after
    // the other, then keep coming.
    const BIG = 16;
    const service = await startService([], { env: { LARKSPAN_SERVICE_LIMITS: JSON.stringify({ requestConnections: BIG }) } });
    const port = Number(new URL(service.base).port);
    const flooder = await signedIn(service, "sharer");
    const other = await signedIn(service, "other");
    const head =
      `POST /api/v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nOrigin: ${PAGE_ORIGIN}\r\n` +
      `Cookie: ${cookieHeader(flooder)}\r\nX-CSRF-Token: ${decodeURIComponent(flooder.cookie("quorve_csrf"))}\r\nContent-Length: 1000000\r\n\r\n`;
    const senders = [];
    t.after(async () => {
      for (const { socket } of senders) socket.destroy();
      await service.stop();
    });
    const answers = [];
    for (let i = 0; i < 2 * BIG; i++) {
      const sender = slowSender(port, head, 4096, " ");
      let closed = false;
      sender.answer.then((text) => {
        closed = true;
        answers.push(text);
      });
      senders.push(sender);
      await until(() => closed || sender.sent() > head.length, "the body to be under way");
    }
    // Past the budget, every further request of the account's gave up a place or was refused.
    await until(() => answers.length >= BIG, "the service to answer the account past its share");
    for (const answer of answers) {
      assert.equal(status(answer), 503, answer || "a connection closed without an answer");
      assert.match(answer, /\r\nRetry-After: \d+\r\n/i);
      assert.match(answer, /\r\nAccess-Control-Allow-Origin: http:\/\/127\.0\.0\.1:5065\r\n/i);
    }
    // Meanwhile the others are served.
    assert.deepEqual(await bystanders(service, other), { read: 200, write: 200, signUp: 201 });
  });

  it("gives up an older stalled body before a fresh connection", async (t) => {
    // 8 KB at 1.2 KB/s cannot arrive within four seconds.
    const service = await startService([], { env: { LARKSPAN_SERVICE_LIMITS: JSON.stringify({ requestConnections: BUDGET, openBodyMs: 4000 }) } });
    const port = Number(new URL(service.base).port);
    const stalled = Array.from({ length: BUDGET - 1 }, () => slowSender(port, loginHead(8000), 1200));
    const fresh = net.connect(port, "127.0.0.1");
    t.after(async () => {
      for (const { socket } of stalled) socket.destroy();
      fresh.destroy();
      await service.stop();
    });
    fresh.on("error", () => {});
    let answer = "";
    fresh.on("data", (chunk) => (answer += chunk));
    const closed = new Promise((resolve) => fresh.on("close", resolve));
    // Past a second, bodies at 1.2 KB/s counted as steady by a fixed rate of 1 KiB/s.
    await until(() => stalled.every((s) => s.sent() >= 1500), "the stalled bodies to be under way");

    // A newcomer needs a place: it is taken from a stalled body, not from the connection that has not
    // sent its request yet.
    const newcomer = await requestAlone(`${service.api}/auth/csrf`, { headers: { Origin: PAGE_ORIGIN } });
    assert.equal(newcomer.status, 200, newcomer.text);
    fresh.write("GET /api/v1/auth/csrf HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    await closed;
    assert.equal(status(answer), 200, answer);
  });
});
