// One user flooding speech sockets with small frames: the sockets past their budget are closed with
// 1008 "too_many_frames", most of the flood is never worked on, and other users are served meanwhile.
import assert from "node:assert/strict";
import { after, before, it } from "node:test";
import { openSocket, signedInCookie, startService } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const TINY = Buffer.alloc(2, 1);

// `promise`, or `fallback` once `ms` have passed.
const within = (promise, ms, fallback) => Promise.race([promise, new Promise((resolve) => setTimeout(() => resolve(fallback), ms).unref())]);

it("closes a user's flooding sockets and answers another user meanwhile", async () => {
  const flooder = await signedInCookie(service, "flooder");
  const other = await signedInCookie(service, "bystander");
  const sockets = Array.from({ length: 20 }, () => openSocket(service, "/voice/ws/vad", { cookie: flooder.cookie }));
  await Promise.all(sockets.map((s) => s.until((m) => m.event === "ready")));

  const FRAMES = 10_000;
  for (const socket of sockets) for (let i = 0; i < FRAMES; i++) socket.ws.send(TINY);
  // Asked while the flood is being sent and read.
  const answers = [];
  for (let i = 0; i < 5; i++) answers.push((await other.client.get("/auth/me")).status);
  assert.deepEqual(answers, [200, 200, 200, 200, 200]);

  const closes = await Promise.all(sockets.map((s) => within(s.closed, 60_000, { code: "still open", reason: "" })));
  assert.deepEqual(new Set(closes.map((c) => `${c.code} ${c.reason}`)), new Set(["1008 too_many_frames"]));
  for (const socket of sockets) socket.ws.terminate();
  const answered = sockets.reduce((sum, s) => sum + s.messages.filter((m) => m.event !== "ready").length, 0);
  assert.ok(answered < (sockets.length * FRAMES) / 10, `${answered} frames of ${sockets.length * FRAMES} were worked on`);
});

it("holds all of a user's sockets to one budget, and leaves another user's alone", async () => {
  const busy = await signedInCookie(service, "many-sockets");
  const calm = await signedInCookie(service, "one-socket");
  const many = Array.from({ length: 20 }, () => openSocket(service, "/voice/ws/vad", { cookie: busy.cookie }));
  const one = openSocket(service, "/voice/ws/vad", { cookie: calm.cookie });
  await Promise.all([...many, one].map((s) => s.until((m) => m.event === "ready")));
  // Each socket stays within its own budget; together they do not.
  for (const socket of many) for (let i = 0; i < 40; i++) socket.ws.send(TINY);
  for (let i = 0; i < 40; i++) one.ws.send(TINY);
  await one.until((m) => m.event === "speech_end");
  const closed = await within(Promise.any(many.map((s) => s.closed)), 60_000, null);
  assert.deepEqual(closed, { code: 1008, reason: "too_many_frames" });
  assert.equal(one.ws.readyState, one.ws.OPEN);
  for (const socket of [...many, one]) socket.ws.terminate();
});
