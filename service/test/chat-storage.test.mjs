// How a streamed model reply is stored: each piece written once (the writes grow with the reply's
// length, not its square), and what was said survives a kill -9 in the middle of the reply.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import { after, before, describe, it } from "node:test";
import { Client, readStream, signedIn, startService } from "./helpers.mjs";

const PIECE = `${"x".repeat(63)} `;

// A model that streams `pieces` pieces for a message "<n> pieces"; with "<n> then wait" it sends n and
// holds the rest back until the request is dropped.
function startModel() {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const messages = JSON.parse(Buffer.concat(chunks).toString("utf8")).messages;
      const [, count, wait] = /(\d+) (pieces|then wait)/.exec(messages.at(-1).content);
      res.writeHead(200, { "Content-Type": "text/event-stream" });
      for (let i = 0; i < Number(count); i++) res.write(`data: ${JSON.stringify({ choices: [{ delta: { content: PIECE } }] })}\n\n`);
      if (wait !== "then wait") res.end("data: [DONE]\n\n");
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// Bytes the process has written so far (files and sockets alike).
const written = (pid) => Number(/^wchar: (\d+)$/m.exec(fs.readFileSync(`/proc/${pid}/io`, "utf8"))[1]);

describe("a streamed model reply", () => {
  let model;
  let env;
  before(async () => {
    model = await startModel();
    env = { LARKSPAN_AI_URL: `http://127.0.0.1:${model.address().port}/v1/chat/completions`, LARKSPAN_AI_MODEL: "pieces" };
  });
  after(() => {
    model.closeAllConnections();
    model.close();
  });

  it("is written in all about as much as its length", async () => {
    const service = await startService([], { env });
    try {
      const client = await signedIn(service, "long-reply");
      const cost = {};
      for (const pieces of [250, 1000]) {
        const before = written(service.pid);
        const turn = (await client.post("/chat/turns", { message: `${pieces} pieces` })).data;
        assert.match(await readStream(client, `/chat/turns/${turn.turn_id}/events`).ended, /"type":"final"[\s\S]*\[DONE\]/);
        cost[pieces] = written(service.pid) - before;
        const { messages } = (await client.get("/chat/history?limit=1")).data;
        assert.equal(messages[0].content, PIECE.repeat(pieces));
        assert.equal(messages[0].delivery_status, "completed");
      }
      // Four times the reply: about four times the writes (rewriting the whole on every piece: sixteen).
      const ratio = cost[1000] / cost[250];
      assert.ok(ratio < 8, `a reply four times as long cost ${ratio.toFixed(1)} times the writes (${cost[250]} and ${cost[1000]} bytes)`);
    } finally {
      await service.stop();
    }
  });

  it("keeps what it had said when the service is killed in the middle of it", async () => {
    const first = await startService([], { env, keepData: true });
    let second;
    try {
      const client = await signedIn(first, "killed-mid-reply");
      const turn = (await client.post("/chat/turns", { message: "40 then wait" })).data;
      await readStream(client, `/chat/turns/${turn.turn_id}/events`).until(new RegExp(`"chunk_index":39\\b`));
      process.kill(first.pid, "SIGKILL");
      await new Promise((resolve) => {
        const check = () => (fs.existsSync(`/proc/${first.pid}`) ? setTimeout(check, 20) : resolve());
        check();
      });

      second = await startService([], { env, dataDir: first.dataDir });
      const again = new Client(second);
      again.cookies = client.cookies;
      const { messages } = (await again.get("/chat/history?limit=1")).data;
      assert.equal(messages[0].content, PIECE.repeat(40));
      assert.equal(messages[0].delivery_status, "failed");
    } finally {
      await second?.stop();
      fs.rmSync(first.dataDir, { recursive: true, force: true });
    }
  });
});
