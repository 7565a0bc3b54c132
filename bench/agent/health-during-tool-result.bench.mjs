// GET /health latency of the stand-in daemon while an MCP tool returns a large result (30 MB unless
// given), against the same daemon idle. The program replaces a daemon whose health probe gets no answer
// within 500 ms, so a large result must not hold the event loop: the target is under 100 ms at the worst.
// Prints the figures of each round, with the delay of the daemon's own event loop meanwhile (max and p99
// of monitorEventLoopDelay, measured inside the daemon by event-loop-delay.preload.mjs: on a busy machine
// the probes' times hold the machine's delays too, the loop's delay shows what the daemon itself held
// up), and checks that the daemon was not replaced.
// Run: node bench/agent/health-during-tool-result.bench.mjs [megabytes=30] [rounds=3]
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { readRuntime, startDaemon } from "../../agentd/test/support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const faultServer = path.join(here, "..", "..", "agentd", "test", "servers", "fault-server.mjs");
const megabytes = Number(process.argv[2] ?? 30);
const rounds = Number(process.argv[3] ?? 3);
const TARGET_MS = 100;

// One health request on its own connection, as the program's probe makes it; its time in milliseconds.
function probe(port) {
  const started = process.hrtime.bigint();
  return new Promise((resolve, reject) => {
    const req = http.get({ host: "127.0.0.1", port, path: "/health", agent: false, headers: { Connection: "close" } }, (res) => {
      res.resume();
      res.on("end", () => resolve(Number(process.hrtime.bigint() - started) / 1e6));
    });
    req.on("error", reject);
  });
}

// The tool call, made by a process of its own that counts the answer and reports its size and first
// bytes: received here, 30 MB of chunks stall this process's own probes, which would then be measured as
// the daemon's.
const CALLER = `const http = require("node:http");
const [port, token, body] = process.argv.slice(1);
const req = http.request({ host: "127.0.0.1", port: Number(port), method: "POST", path: "/rpc", agent: false,
  headers: { "Content-Type": "application/json", "X-Larkspan-Token": token, "Content-Length": Buffer.byteLength(body) } }, (res) => {
  let size = 0, head = "";
  res.on("data", (chunk) => { if (head.length < 64) head += chunk.subarray(0, 64).toString("utf8"); size += chunk.length; });
  res.on("end", () => process.stdout.write(JSON.stringify({ size, head })));
});
req.on("error", (error) => process.stdout.write(JSON.stringify({ size: 0, head: String(error) })));
req.end(body);`;

function callTool(port, token, params) {
  const body = JSON.stringify({ method: "run_mcp_tool", params });
  const child = spawn(process.execPath, ["-e", CALLER, String(port), token, body], { stdio: ["ignore", "pipe", "inherit"] });
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  return new Promise((resolve) => child.on("exit", () => resolve(JSON.parse(out || '{"size":0,"head":"no answer"}'))));
}

// Probes one after another until `done` settles; the latencies.
async function probeUntil(port, done) {
  let finished = false;
  done.finally(() => (finished = true)).catch(() => undefined);
  const times = [];
  while (!finished) times.push(await probe(port));
  return times;
}

function figures(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { count: sorted.length, p50: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

const show = (name, f) =>
  `${name.padEnd(22)} ${String(f.count).padStart(5)} probes  p50 ${f.p50.toFixed(2)} ms  p95 ${f.p95.toFixed(2)} ms  max ${f.max.toFixed(2)} ms`;

const home = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-bench-health-"));
const bytes = megabytes * 1024 * 1024;
fs.writeFileSync(
  path.join(home, "mcp.json"),
  JSON.stringify({ mcpServers: { huge: { command: process.execPath, args: [faultServer, "huge-result"], env: { FAULT_RESULT_BYTES: String(bytes) } } } }),
);
const eldFile = path.join(home, "event-loop-delay.jsonl");
const preload = path.join(here, "event-loop-delay.preload.mjs");
const daemon = await startDaemon({ home, env: { NODE_OPTIONS: `--import=${preload}`, LARKSPAN_BENCH_ELD_FILE: eldFile } });
// The daemon's event-loop figures since the previous call.
let eldLines = 0;
async function loopDelay() {
  process.kill(daemon.child.pid, "SIGUSR2");
  for (;;) {
    const lines = fs.existsSync(eldFile) ? fs.readFileSync(eldFile, "utf8").split("\n").filter(Boolean) : [];
    if (lines.length > eldLines) {
      eldLines = lines.length;
      return JSON.parse(lines.at(-1));
    }
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}
const stall = (s) => `${s.ms} ms (ran ${s.ran}, waited for a CPU ${s.waited}, blocked ${s.blocked})`;
const showLoop = (f) =>
  `event loop max ${f.max.toFixed(2)} ms  p99 ${f.p99.toFixed(2)} ms` + (f.worst ? `; longest stall ${stall(f.worst)}; busiest stall ${stall(f.busiest)}` : "");
const { port, token, pid } = daemon.runtime;
let worst = 0;
let worstLoop = 0;
let worstRan = 0;
try {
  // Idle: the floor of a probe, and of the daemon's event loop, on this machine now.
  await loopDelay();
  const idle = [];
  for (let i = 0; i < 200; i += 1) idle.push(await probe(port));
  console.log(`${show("idle", figures(idle))}  ${showLoop(await loopDelay())}`);
  for (let round = 1; round <= rounds; round += 1) {
    const started = Date.now();
    const reply = callTool(port, token, { serverName: "huge", toolName: "hello", arguments: {}, timeoutMs: 300000 });
    const during = figures(await probeUntil(port, reply));
    const answer = await reply;
    const loop = await loopDelay();
    if (!answer.head.startsWith('{"ok":true') || answer.size < bytes) throw new Error(`run_mcp_tool failed: ${answer.head}`);
    worst = Math.max(worst, during.max);
    worstLoop = Math.max(worstLoop, loop.max);
    worstRan = Math.max(worstRan, loop.busiest?.ran ?? 0);
    console.log(`${show(`${megabytes} MB result #${round}`, during)}  ${showLoop(loop)}  (call ${Date.now() - started} ms)`);
  }
  const named = readRuntime(home)?.pid;
  console.log(
    `daemon ${named === pid ? "kept" : `REPLACED (runtime.json names ${named})`}; worst probe ${worst.toFixed(2)} ms, worst event-loop delay ${worstLoop.toFixed(2)} ms (the daemon's own work at most ${worstRan.toFixed(2)} ms of one stall), target under ${TARGET_MS} ms: ${worst < TARGET_MS ? "met" : "MISSED"}`,
  );
} finally {
  await daemon.stop();
}
