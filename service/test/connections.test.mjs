// What one user's sockets and streams may cost the others: caps per user and per turn, a descriptor budget
// that leaves room for signing in, closing at sign-out, and cutting off a client that stops reading.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import { FRAMES_PER_SOCKET } from "../lib/websocket.mjs";
import {
  Client,
  cookieHeader,
  devToken,
  openSocket,
  outbox,
  PAGE_ORIGIN,
  readStream,
  signInAlone,
  signedIn,
  signedInCookie,
  startService,
  tokenFromLastMail,
  uniqueEmail,
} from "./helpers.mjs";

let service;
// Slow replies, so that a turn is still running while its readers come and go.
before(async () => (service = await startService([], { env: { LARKSPAN_CHAT_CHUNK_DELAY_MS: "250" } })));
after(() => service.stop());

async function ttsSocket(target, cookie) {
  const socket = openSocket(target, "/voice/ws/tts", { cookie });
  const ready = socket.until((m) => m.type === "initialized");
  // A refused socket never gets ready; its wait ends in a rejection nobody needs.
  ready.catch(() => {});
  const first = await Promise.race([ready, socket.closed]);
  return { socket, refused: "code" in first ? first : null };
}

// Retries with one deadline: a place is freed once the service has seen the socket close, a moment
// after the client has.
async function eventually(attempt, ms = 5000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const result = await attempt();
    if (result || Date.now() > deadline) return result;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

test("a user at the socket cap is refused with 4429 while another user signs in and is served; a closed socket frees its place", async () => {
  const { cookie } = await signedInCookie(service, "socket-cap");
  const open = [];
  for (let i = 0; i < 20; i++) open.push((await ttsSocket(service, cookie)).socket);

  const email = uniqueEmail("second");
  const [extra, second] = await Promise.all([
    ttsSocket(service, cookie),
    (async () => {
      const client = new Client(service);
      await client.register(email);
      assert.equal((await client.post("/auth/logout", {})).status, 204);
      const login = await client.post("/auth/login", { identifier: email, password: "passw0rd!" });
      assert.equal(login.status, 200);
      return client;
    })(),
  ]);
  assert.deepEqual(extra.refused, { code: 4429, reason: "too_many_sockets" });
  assert.equal((await second.get("/auth/me")).data.user.email, email);
  const theirs = await ttsSocket(service, cookieHeader(second));
  assert.equal(theirs.refused, null);

  open.pop().ws.close();
  const reopened = await eventually(async () => {
    const attempt = await ttsSocket(service, cookie);
    return attempt.refused ? null : attempt.socket;
  });
  assert.ok(reopened, "the freed place is taken again");
  for (const s of [...open, reopened, theirs.socket]) s.ws.close();
});

test("a running turn has at most 10 readers at once; the 11th is refused with 429", async () => {
  const client = await signedIn(service, "readers");
  const turn = (await client.post("/chat/turns", { message: "Plan my afternoon" })).data;
  const readers = [];
  for (let i = 0; i < 10; i++) {
    const reader = readStream(client, `/chat/turns/${turn.turn_id}/events`);
    assert.equal(await reader.status, 200);
    readers.push(reader);
  }
  const extra = readStream(client, `/chat/turns/${turn.turn_id}/events`);
  assert.equal(await extra.status, 429);
  assert.deepEqual(JSON.parse(await extra.ended), { detail: "too_many_readers" });
  await client.delete("/chat/history");
  for (const reader of readers) assert.match(await reader.ended, /data: \[DONE\]\n\n$/);
});

test("signing out closes the sockets and streams opened with that session at once, another session keeping its own until a password reset ends it too", async () => {
  const email = uniqueEmail("signout");
  const leaving = new Client(service);
  await leaving.register(email);
  const staying = new Client(service);
  await staying.csrf();
  assert.equal((await staying.post("/auth/login", { identifier: email, password: "passw0rd!" })).status, 200);

  const turn = (await leaving.post("/chat/turns", { message: "Still there?" })).data;
  const reader = readStream(leaving, `/chat/turns/${turn.turn_id}/events`);
  const notifications = readStream(leaving, "/notifications/stream");
  await notifications.until(/event: connected/);
  const { socket } = await ttsSocket(service, cookieHeader(leaving));
  const kept = await ttsSocket(service, cookieHeader(staying));
  const keptStream = readStream(staying, "/notifications/stream");
  await keptStream.until(/event: connected/);
  assert.equal(await reader.status, 200);

  assert.equal((await leaving.post("/auth/logout", {})).status, 204);
  assert.deepEqual(await socket.closed, { code: 4401, reason: "session_ended" });
  await notifications.ended;
  assert.doesNotMatch(await reader.ended, /\[DONE\]/, "a reader cut off by sign-out is not told the turn is done");
  // A message on the old socket reaches nothing; the other session's socket and stream still work.
  socket.ws.send(JSON.stringify({ type: "text", data: { text: "after sign-out" } }));
  await kept.socket.sendJson({ type: "text", data: { text: "still here" } });
  await kept.socket.until((m) => m.type === "synthesis_complete");
  assert.deepEqual((await staying.get("/dev/voice/tts")).data.spoken, ["still here"]);
  const raised = await staying.post(
    "/dev/notifications",
    { type: "message", title: "For the other window" },
    { headers: { "X-Larkspan-Dev-Token": devToken(service) } },
  );
  assert.equal(raised.status, 201, raised.text);
  await keptStream.until(/For the other window/);

  // A password reset signs the account out everywhere: the other session's socket and stream close too.
  const stranger = new Client(service);
  await stranger.csrf();
  assert.equal((await stranger.post("/auth/forgot-password", { email })).status, 200);
  const token = tokenFromLastMail(await outbox(service, email), "/reset-password");
  assert.equal((await stranger.post("/auth/reset-password", { token, new_password: "newpassw0rd" })).status, 200);
  assert.deepEqual(await kept.socket.closed, { code: 4401, reason: "session_ended" });
  await keptStream.ended;
});

test("every kind of socket and stream closes when its session ends, by sign-out or by deleting the account", async () => {
  for (const ending of ["sign-out", "deletion"]) {
    const client = await signedIn(service, `every-${ending}`);
    const cookie = cookieHeader(client);
    const companion = (await client.post("/companion/sessions", { mode: "interactive", source_page: "standalone" })).data;
    const turn = (await client.post("/chat/turns", { message: "Keep talking" })).data;
    const sockets = {};
    for (const path of ["/voice/ws/vad", "/voice/ws/stt", "/voice/ws/tts", "/companion/ws"]) {
      sockets[path] = openSocket(service, path, { cookie });
      await sockets[path].opened;
    }
    await sockets["/companion/ws"].sendJson({ type: "session_init", session_id: companion.id });
    await sockets["/companion/ws"].until((m) => m.event === "ready");
    const streams = {};
    for (const path of ["/notifications/stream", `/chat/turns/${turn.turn_id}/events`, `/system2/tasks/${turn.turn_id}/events`]) {
      streams[path] = readStream(client, path);
      assert.equal(await streams[path].status, 200, path);
    }

    const ended = ending === "deletion" ? await client.delete("/settings/account") : await client.post("/auth/logout", {});
    assert.ok(ended.status < 300, `${ending}: ${ended.status}`);
    for (const [path, socket] of Object.entries(sockets)) {
      assert.deepEqual(await socket.closed, { code: 4401, reason: "session_ended" }, `${path} after ${ending}`);
    }
    for (const [path, stream] of Object.entries(streams)) {
      assert.doesNotMatch(await stream.ended, /\[DONE\]/, `${path} after ${ending}`);
    }
    // The old session opens nothing new either.
    const again = openSocket(service, "/companion/ws", { cookie });
    assert.deepEqual(await again.closed, { code: 4401, reason: "not_authenticated" });
    const stream = await fetch(`${service.api}/notifications/stream`, { headers: { Cookie: cookie, Origin: PAGE_ORIGIN } });
    assert.equal(stream.status, 401);
    await stream.body.cancel();
  }
});

test("a socket whose client stops reading is closed with 1008 once a megabyte waits unsent, and the service goes on", async () => {
  const { client, cookie } = await signedInCookie(service, "slow");
  const { socket } = await ttsSocket(service, cookie);
  // The client stops reading; every sentence it sends is answered with about 11 kB of audio. It sends
  // within the socket's frame budget, so it is closed for not reading, not for flooding.
  socket.ws._socket.pause();
  const noticed = () => /client left \d+ bytes unread/.test(service.log());
  for (let sent = 0; !noticed() && sent < 20_000;) {
    for (let i = 0; i < FRAMES_PER_SOCKET / 4; i++, sent++) socket.ws.send(JSON.stringify({ type: "text", data: { text: `sentence ${sent}` } }));
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  assert.ok(noticed(), "the service cut the client off");
  socket.ws._socket.resume();
  assert.deepEqual(await socket.closed, { code: 1008, reason: "client_not_reading" });
  assert.ok(socket.messages.length < 60_000, "not every sentence was answered");
  assert.equal((await client.get("/auth/me")).status, 200);
  assert.equal((await ttsSocket(service, cookie)).refused, null);
});

test("an event stream whose client stops reading is cut off once a megabyte waits unsent, and its place is freed", async () => {
  const { client, cookie } = await signedInCookie(service, "slow-stream");
  // A reader that takes the answer's head and then reads nothing more.
  const reader = net.connect(Number(new URL(service.base).port), "127.0.0.1");
  reader.write(`GET /api/v1/notifications/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${PAGE_ORIGIN}\r\nCookie: ${cookie}\r\n\r\n`);
  await new Promise((resolve) => reader.once("data", resolve));
  reader.pause();
  const closed = new Promise((resolve) => reader.once("close", resolve));

  const dev = { headers: { "X-Larkspan-Dev-Token": devToken(service) } };
  const payload = { text: "x".repeat(60_000) };
  const noticed = () => /closing an event stream whose client left \d+ bytes unread/.test(service.log());
  for (let sent = 0; !noticed() && sent < 2000; sent++) {
    assert.equal((await client.post("/dev/notifications", { type: "message", title: `Notice ${sent}`, payload }, dev)).status, 201);
  }
  assert.ok(noticed(), "the service cut the reader off");
  reader.resume();
  await closed;
  // Its place is free again: the user opens the 20 streams a user may hold.
  const streams = [];
  for (let i = 0; i < 20; i++) {
    streams.push(readStream(client, "/notifications/stream"));
    assert.equal(await streams[i].status, 200);
  }
  for (const stream of streams) stream.close();
});

test("with the descriptor budget spent, sockets get 1013 and streams 503, while signing in and ordinary requests still work", async () => {
  const small = await startService([], { fileLimit: 256 });
  try {
    const held = [];
    let refusal = null;
    while (!refusal) {
      const { cookie } = await signedInCookie(small, "budget");
      for (let i = 0; i < 20 && !refusal; i++) {
        const attempt = await ttsSocket(small, cookie);
        if (attempt.refused) refusal = attempt.refused;
        else held.push(attempt.socket);
      }
      assert.ok(held.length < 256, "the budget stops sockets before the descriptors run out");
    }
    assert.deepEqual(refusal, { code: 1013, reason: "service_busy" });

    const email = uniqueEmail("late");
    const late = new Client(small);
    await late.register(email);
    assert.equal((await late.post("/auth/logout", {})).status, 204);
    assert.equal((await late.post("/auth/login", { identifier: email, password: "passw0rd!" })).status, 200);
    assert.equal(await signInAlone(small, email), 200);
    assert.equal((await late.post("/tasks", { title: "Still works" })).status, 200);
    const stream = readStream(late, "/notifications/stream");
    assert.equal(await stream.status, 503);
    assert.deepEqual(JSON.parse(await stream.ended), { detail: "service_busy" });

    held.pop().ws.close();
    const reopened = await eventually(async () => {
      const attempt = await ttsSocket(small, cookieHeader(late));
      return attempt.refused ? null : attempt.socket;
    });
    assert.ok(reopened, "a closed socket returns its place to the budget");
    for (const s of [...held, reopened]) s.ws.close();
  } finally {
    await small.stop();
  }
});

// An upgrade request from a client that never reads what it is answered.
function silentUpgrade(target, path, cookie) {
  return new Promise((resolve) => {
    const socket = net.connect(Number(new URL(target.base).port), "127.0.0.1", () => {
      socket.pause();
      socket.write(
        `GET /api/v1${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
          `Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: ${PAGE_ORIGIN}\r\nCookie: ${cookie}\r\n\r\n`,
      );
      resolve(socket);
    });
    socket.on("error", () => resolve(socket));
  });
}

test("a user at the socket cap who floods refused sockets and never reads takes no descriptors from others: a sign-in on a new connection works", async () => {
  const small = await startService([], { fileLimit: 256 });
  const flood = [];
  try {
    const { cookie } = await signedInCookie(small, "flood");
    const email = uniqueEmail("beside");
    await new Client(small).register(email);
    const open = [];
    for (let i = 0; i < 20; i++) open.push((await ttsSocket(small, cookie)).socket);
    // Three times what the service could hold, sent before the first refusal could have been cut off.
    flood.push(...(await Promise.all(Array.from({ length: 600 }, () => silentUpgrade(small, "/voice/ws/vad", cookie)))));
    // The service lets them go well before the 5 seconds a refused socket may wait for its client.
    const descriptors = () => fs.readdirSync(`/proc/${small.pid}/fd`).length;
    const deadline = Date.now() + 2500;
    while (descriptors() >= 150 && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
    assert.ok(descriptors() < 150, `the refused sockets were let go (${descriptors()} descriptors open)`);
    assert.equal(await signInAlone(small, email), 200);
    for (const s of open) s.ws.close();
  } finally {
    for (const socket of flood) socket.destroy();
    await small.stop();
  }
});
