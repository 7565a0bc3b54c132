import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { openSocket, signedInCookie as cookieFor, startService } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const open = (path, options) => openSocket(service, path, options);

const signedInCookie = (tag) => cookieFor(service, tag);

const frame = (value) => Buffer.alloc(3200, value);

test("voice sockets refuse a missing session with 4401 and a foreign Origin with 4403; other paths are not sockets", async () => {
  const { cookie } = await signedInCookie("voice-refuse");
  for (const path of ["/voice/ws/vad", "/voice/ws/stt"]) {
    assert.deepEqual(await open(path).closed, { code: 4401, reason: "not_authenticated" });
    assert.deepEqual(await open(path, { cookie, origin: "https://evil.example" }).closed, { code: 4403, reason: "origin_not_allowed" });
    assert.deepEqual(await open(path, { cookie, origin: null }).closed, { code: 4403, reason: "origin_not_allowed" });
  }
  const stray = open("/voice/ws/nothing", { cookie });
  await assert.rejects(stray.opened, /404/);
});

test("the VAD socket scripts one utterance per recording and the STT socket transcribes it", async () => {
  const { client, cookie } = await signedInCookie("voice-script");
  assert.equal((await client.request("PUT", "/dev/voice/transcripts", { json: { transcripts: ["Buy oat milk"] } })).status, 200);

  const vad = open("/voice/ws/vad", { cookie });
  await vad.until((m) => m.event === "ready");
  for (let i = 1; i <= 7; i++) vad.ws.send(frame(i));
  const end = await vad.until((m) => m.event === "speech_end");
  const events = vad.messages.map((m) => m.event);
  assert.deepEqual(events.slice(0, 3), ["ready", "speech_start", "speech_continue"]);
  assert.equal(events.filter((e) => e === "speech_continue").length, 6);
  const audio = Buffer.from(end.audio_data, "base64");
  assert.equal(audio.length, 6 * 3200);
  assert.equal(audio[0], 2, "speech starts with the second frame");
  assert.equal(end.audio_length, 9600);
  assert.equal(end.duration, 0.6);

  // Frames right after the end are silence; after a pause a new recording speaks again.
  vad.ws.send(frame(8));
  await new Promise((r) => setTimeout(r, 450));
  vad.ws.send(frame(9));
  vad.ws.send(frame(10));
  await vad.until((m) => m.event === "speech_start" && vad.messages.indexOf(m) > vad.messages.indexOf(end));
  vad.ws.send(JSON.stringify({ command: "reset" }));
  await vad.until((m) => m.event === "reset");
  vad.ws.send(Buffer.alloc(3));
  await vad.until((m) => m.error === "invalid_frame");

  const stt = open("/voice/ws/stt", { cookie });
  await stt.until((m) => m.type === "ready");
  stt.ws.send(audio);
  const first = await stt.until((m) => m.type === "result");
  assert.deepEqual(first, { type: "result", text: "Buy oat milk", confidence: 0.93, processing_time: 0.05, is_final: true });
  stt.ws.send(audio);
  await stt.until((m) => m.type === "result" && m.text === "Scripted voice note");
  stt.ws.send("not audio");
  await stt.until((m) => m.type === "error" && m.status === 400);
  vad.ws.close(1000);
  stt.ws.close(1000);
});

test("scripted transcripts are checked and belong to their user", async () => {
  const { client } = await signedInCookie("voice-dev");
  for (const transcripts of [null, "x", [1], Array(21).fill("a"), ["a".repeat(501)]]) {
    const res = await client.request("PUT", "/dev/voice/transcripts", { json: { transcripts } });
    assert.equal(res.status, 422, JSON.stringify(transcripts));
  }
  const other = await signedInCookie("voice-other");
  await client.request("PUT", "/dev/voice/transcripts", { json: { transcripts: ["mine"] } });
  const stt = open("/voice/ws/stt", { cookie: other.cookie });
  await stt.until((m) => m.type === "ready");
  stt.ws.send(frame(1));
  assert.equal((await stt.until((m) => m.type === "result")).text, "Scripted voice note");
  stt.ws.close(1000);
});
