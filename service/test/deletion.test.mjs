// Deleting an account while its work is under way, and what the deletion leaves on disk.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { Client, cookieHeader, PAGE_ORIGIN, devToken, openSocket, readStream, signedIn, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService([], { env: { LARKSPAN_CHAT_CHUNK_DELAY_MS: "20" } })));
after(() => service.stop());

test("deleting the account while its reply streams ends the reader and the reply, and the service keeps serving", async () => {
  const client = await signedIn(service, "mid-stream");
  const turn = (await client.post("/chat/turns", { message: "word ".repeat(1500) })).data;
  const reader = readStream(client, `/chat/turns/${turn.turn_id}/events`);
  await reader.until(/"type":"chunk"/);
  const socket = openSocket(service, "/voice/ws/tts", { cookie: cookieHeader(client) });
  await socket.until((m) => m.type === "initialized");

  assert.equal((await client.delete("/settings/account")).status, 200);
  assert.doesNotMatch(await reader.ended, /\[DONE\]/);
  assert.deepEqual(await socket.closed, { code: 4401, reason: "session_ended" });

  // Another user's turn, begun after the deletion, runs to its end: the deleted turn's next step came
  // before it, and found nothing to write to.
  const other = await signedIn(service, "after");
  const next = (await other.post("/chat/turns", { message: "Are you still there?" })).data;
  assert.match(await readStream(other, `/chat/turns/${next.turn_id}/events`).ended, /"type":"final"[\s\S]*data: \[DONE\]\n\n$/);
  assert.equal(service.exitCode, null);
  assert.doesNotMatch(service.log(), /uncaught|unhandled|FOREIGN KEY/i);
  assert.equal((await other.get("/auth/me")).status, 200);
});

test("clearing the history or deleting the account while a model is still answering hangs up on the model", async () => {
  // A model that sends its first words and then takes its time with the rest.
  const hungUp = [];
  const model = http.createServer((req, res) => {
    req.resume();
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: "Thinking" } }] })}\n\n`);
    res.on("close", () => hungUp.push(Date.now()));
  });
  await new Promise((resolve) => model.listen(0, "127.0.0.1", resolve));
  const withModel = await startService([], {
    env: { LARKSPAN_AI_URL: `http://127.0.0.1:${model.address().port}/v1/chat/completions`, LARKSPAN_AI_MODEL: "slow" },
  });
  try {
    for (const [n, stop] of [(client) => client.delete("/chat/history"), (client) => client.delete("/settings/account")].entries()) {
      const client = await signedIn(withModel, "model-stop");
      const turn = (await client.post("/chat/turns", { message: "Take your time" })).data;
      await readStream(client, `/chat/turns/${turn.turn_id}/events`).until(/Thinking/);
      assert.equal((await stop(client)).status, 200);
      const deadline = Date.now() + 30000;
      while (hungUp.length <= n && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
      assert.equal(hungUp.length, n + 1, "the model's request was ended");
    }
    assert.doesNotMatch(withModel.log(), /unhandled|uncaught|failed/i);
  } finally {
    await withModel.stop();
    model.closeAllConnections();
    model.close();
  }
});

function diskBytes(dataDir) {
  const names = fs.readdirSync(dataDir).filter((n) => n.startsWith("service.sqlite3"));
  return Buffer.concat(names.map((n) => fs.readFileSync(path.join(dataDir, n))));
}

function outboxText(dataDir) {
  const dir = path.join(dataDir, "outbox");
  return fs
    .readdirSync(dir)
    .map((n) => fs.readFileSync(path.join(dir, n), "utf8"))
    .join("\n");
}

test("a deleted account's text is gone from the database file's bytes and from the outbox; another account's stays", async () => {
  const marker = `Quillmark${process.pid}x${Date.now()}`;
  const keeper = `Keepmark${process.pid}x${Date.now()}`;
  const dev = { headers: { "X-Larkspan-Dev-Token": devToken(service) } };
  const accounts = {};
  for (const word of [marker, keeper]) {
    const client = new Client(service);
    const email = `${word.toLowerCase()}@example.test`;
    await client.csrf();
    assert.equal((await client.post("/auth/register", { email, password: "passw0rd!", display_name: `${word} name` })).status, 201);
    assert.equal((await client.post("/auth/forgot-password", { email })).status, 200);
    assert.equal((await client.post("/tasks", { title: `${word} task`, description: `${word} notes `.repeat(400) })).status, 200);
    assert.equal((await client.patch("/settings/personalization", { user_background: `${word} background` })).status, 200);
    assert.equal((await client.post("/dev/notifications", { type: "message", title: `${word} notice` }, dev)).status, 201);
    const turn = (await client.post("/chat/turns", { message: `${word} message` })).data;
    assert.match(await readStream(client, `/chat/turns/${turn.turn_id}/events`).ended, /\[DONE\]/);
    accounts[word] = { client, email };
  }
  assert.ok(diskBytes(service.dataDir).includes(marker), "the marker is on disk before the deletion");
  assert.ok(outboxText(service.dataDir).includes(marker));

  assert.equal((await accounts[marker].client.delete("/settings/account")).status, 200);
  const bytes = diskBytes(service.dataDir);
  for (const gone of [marker, accounts[marker].email]) {
    assert.equal(bytes.includes(gone), false, `${gone} left in the database files`);
    assert.equal(outboxText(service.dataDir).toLowerCase().includes(gone.toLowerCase()), false, `${gone} left in the outbox`);
  }
  assert.equal(diskBytes(service.dataDir).includes(keeper), true);
  assert.match(outboxText(service.dataDir), new RegExp(keeper));
  assert.equal((await accounts[keeper].client.get("/tasks")).status, 200);
});

// Sends a write whose body follows only once `between()` is done: the service answers "100 Continue" as it
// takes the request up, after its session was checked.
function writeWithLateBody(client, pathname, contentType, body, between) {
  return new Promise((resolve, reject) => {
    const req = http.request(`${service.api}${pathname}`, {
      method: "POST",
      headers: {
        Cookie: cookieHeader(client),
        Origin: PAGE_ORIGIN,
        "X-CSRF-Token": decodeURIComponent(client.cookie("quorve_csrf")),
        "Content-Type": contentType,
        "Content-Length": body.length,
        Expect: "100-continue",
      },
    });
    req.on("continue", async () => {
      await between();
      req.end(body);
    });
    req.on("response", (res) => {
      let text = "";
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode, text }));
    });
    req.on("error", reject);
  });
}

const boundary = "late-write-boundary";
const lateWrites = {
  "a task": {
    path: "/tasks",
    type: "application/json",
    body: (marker) => JSON.stringify({ title: `${marker} task` }),
  },
  "an upload": {
    path: "/uploads/ingest",
    type: `multipart/form-data; boundary=${boundary}`,
    body: (marker) =>
      `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="late.txt"\r\nContent-Type: text/plain\r\n\r\n` +
      `${marker} text\r\n--${boundary}--\r\n`,
  },
};

test("a write whose body arrives after its session ended (signed out, or the account deleted) is refused with 401 and keeps nothing", async () => {
  for (const [what, write] of Object.entries(lateWrites)) {
    for (const ending of ["sign-out", "deletion"]) {
      const email = uniqueEmail("late-write");
      const client = new Client(service);
      await client.register(email);
      const userId = (await client.get("/auth/me")).data.user.id;
      const marker = `Latemark${process.pid}x${Date.now()}`;
      const end = async () => {
        const ended = ending === "deletion" ? await client.delete("/settings/account") : await client.post("/auth/logout", {});
        assert.ok(ended.status < 300, `${ending}: ${ended.status}`);
      };
      const { status, text } = await writeWithLateBody(client, write.path, write.type, Buffer.from(write.body(marker)), end);
      assert.equal(status, 401, `${what} after ${ending}: ${text}`);
      assert.deepEqual(JSON.parse(text), { detail: "not_authenticated" });
      assert.equal(fs.existsSync(path.join(service.dataDir, "uploads", userId)), false, `${what} after ${ending} left a file`);
      if (ending === "sign-out") {
        const back = new Client(service);
        await back.csrf();
        assert.equal((await back.post("/auth/login", { identifier: email, password: "passw0rd!" })).status, 200);
        assert.equal((await back.get("/tasks")).text.includes(marker), false, `${what} after sign-out was kept`);
      } else assert.equal(diskBytes(service.dataDir).includes(marker), false, `${what} after deletion left its text`);
    }
  }
  assert.equal(service.exitCode, null);
  assert.doesNotMatch(service.log(), /unhandled|FOREIGN KEY/i);
});
