// Another user's latency while a model reply streams many small pieces. A local endpoint streams
// `pieces` deltas as fast as the service reads them; meanwhile a second user asks for /auth/me again and
// again. Prints that user's latency (median, p90, max) without a stream and during one, and how long the
// stream took.
// Run: node bench/service/chat-stream.bench.mjs [pieces=60000] [rounds=3] [seconds=0]
//   (seconds > 0 spreads the pieces over that long; 0 sends them as fast as the service reads them)
//   (needs service/node_modules; runs its own service on a free port with a temporary data folder)
import { spawn } from "node:child_process";
import { signedIn, startService } from "../../service/test/helpers.mjs";

const PIECES = Number(process.argv[2] ?? 60_000);
const ROUNDS = Number(process.argv[3] ?? 3);
const SECONDS = Number(process.argv[4] ?? 0);

// An OpenAI-compatible endpoint that streams PIECES one-letter deltas (a reply may hold 64 KiB of text) in frames of 200 at a time, in a
// process of its own so that its sending does not slow this one's requests.
const ENDPOINT = `
const http = require("node:http");
const PIECES = Number(process.argv[1]);
const PAUSE_MS = (Number(process.argv[2]) * 1000) / Math.ceil(PIECES / 200);
const server = http.createServer((req, res) => {
  req.resume();
  req.on("end", () => {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    let sent = 0;
    const more = () => {
      while (sent < PIECES) {
        let batch = "";
        for (let i = 0; i < 200 && sent < PIECES; i++, sent++) batch += "data: " + JSON.stringify({ choices: [{ delta: { content: String.fromCharCode(97 + (sent % 26)) } }] }) + "\\n\\n";
        if (PAUSE_MS > 0) {
          res.write(batch);
          return setTimeout(more, PAUSE_MS);
        }
        if (!res.write(batch)) return res.once("drain", more);
      }
      res.end("data: [DONE]\\n\\n");
    };
    more();
  });
});
server.listen(0, "127.0.0.1", () => console.log(server.address().port));
`;
const model = spawn(process.execPath, ["-e", ENDPOINT, String(PIECES), String(SECONDS)], { stdio: ["ignore", "pipe", "inherit"] });
const modelPort = await new Promise((resolve) => model.stdout.once("data", (chunk) => resolve(Number(String(chunk).trim()))));
const modelUrl = `http://127.0.0.1:${modelPort}/v1/chat/completions`;

const service = await startService([], { env: { LARKSPAN_AI_URL: modelUrl, LARKSPAN_AI_MODEL: "bench", LARKSPAN_AI_DEADLINE_MS: "600000" } });

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const summary = (values) =>
  `median ${percentile(values, 50).toFixed(1)} ms, p90 ${percentile(values, 90).toFixed(1)} ms, max ${Math.max(...values).toFixed(1)} ms (${values.length} requests)`;

// The other user's requests, one after another, until `done` says stop.
async function probe(other, done) {
  const times = [];
  while (!done()) {
    const start = performance.now();
    const res = await other.get("/auth/me");
    if (res.status !== 200) throw new Error(`/auth/me answered ${res.status}`);
    times.push(performance.now() - start);
  }
  return times;
}

try {
  const streamer = await signedIn(service, "streamer");
  const other = await signedIn(service, "other");
  for (let round = 1; round <= ROUNDS; round++) {
    const quietEnd = performance.now() + 3000;
    const quiet = await probe(other, () => performance.now() > quietEnd);
    console.log(`round ${round}, no stream:     ${summary(quiet)}`);

    const started = await streamer.post("/chat/turns", { message: `round ${round}` });
    if (started.status !== 201) throw new Error(`the turn was refused: ${started.status} ${started.text}`);
    const turnId = started.data.turn_id;
    const streamStart = performance.now();
    let finished = null;
    const watch = (async () => {
      while (!finished) {
        const turn = await streamer.get(`/chat/turns/${turnId}`);
        if (turn.data.status !== "queued" && turn.data.status !== "running") finished = turn.data.status;
        else await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return performance.now() - streamStart;
    })();
    const during = await probe(other, () => finished);
    const took = await watch;
    const reply = (await streamer.get("/chat/history?limit=1")).data.messages[0].content.length;
    console.log(
      `round ${round}, during stream: ${summary(during)}; the stream took ${(took / 1000).toFixed(2)} s and ended ${finished} with ${reply} characters`,
    );
  }
} finally {
  await service.stop();
  model.kill();
}
