#!/usr/bin/env node
// An MCP server over stdio that misbehaves in one way, named by its first argument, and otherwise
// answers like a plain server with the tool "hello" (or, paged, "tool-1" to "tool-6"). It appends its
// pid, and the pid of any child it starts, to the file named by FAULT_PID_FILE; the server that ignores
// SIGTERM notes what its shutdown did to it in that file's name with ".events" added. The held server
// answers a call only once the file named by FAULT_RELEASE_FILE exists. The huge result is
// FAULT_RESULT_BYTES long (10 MiB when not set).
import { spawn } from "node:child_process";
import fs from "node:fs";
import readline from "node:readline";

const mode = process.argv[2] ?? "plain";
const pidFile = process.env.FAULT_PID_FILE;
const notePid = (pid) => pidFile && fs.appendFileSync(pidFile, `${pid}\n`);
notePid(process.pid);

const out = (line) => process.stdout.write(`${line}\n`);
const send = (message) => out(JSON.stringify(message));
const keepAlive = () => setInterval(() => {}, 1000);

const PAGED = Array.from({ length: 6 }, (_, i) => ({ name: `tool-${i + 1}`, inputSchema: { type: "object" } }));
const HELLO = { name: "hello", description: "Says hello.", inputSchema: { type: "object", properties: { who: { type: "string" } } } };

// What the shutdown does to it, with the time: its input closing and each SIGTERM.
const noteEvent = (event) => pidFile && fs.appendFileSync(`${pidFile}.events`, `${process.pid} ${event} ${Date.now()}\n`);

if (mode === "ignores-sigterm") {
  process.on("SIGTERM", () => noteEvent("sigterm"));
  process.stdin.on("end", () => noteEvent("input-closed"));
  // A child in its group that would outlive it if only the server itself were signalled.
  const child = spawn(process.execPath, ["-e", "process.on('SIGTERM', () => {}); setInterval(() => {}, 1000)"], { stdio: "ignore" });
  notePid(child.pid);
  keepAlive();
}
if (mode === "exits-at-once") {
  process.stderr.write("no configuration given\n");
  process.exit(1);
}
if (mode === "null-line") out("null");
if (mode === "junk-lines") {
  for (const line of ["not json at all", "[1,2,3]", "42", '"text"', "{}", '{"jsonrpc":"2.0","id":7777,"result":{"stray":true}}', "{broken"]) out(line);
}

const waiting = new Map();
let nextOwnId = 1;

const released = () =>
  new Promise((resolve) => {
    const check = () => (fs.existsSync(process.env.FAULT_RELEASE_FILE ?? "") ? resolve() : setTimeout(check, 20));
    check();
  });

async function callTool(message) {
  const name = message.params?.name;
  if (mode === "held-call") await released();
  if (mode === "pings-mid-call") {
    // Asks the client first, with an id equal to the client's own call, and answers only once the
    // client has answered both questions.
    const pong = await ask(message.id, "ping", {});
    const refusal = await ask(`own-${nextOwnId++}`, "sampling/createMessage", { messages: [] });
    return { content: [{ type: "text", text: `pong ${JSON.stringify(pong.result)}; refused ${refusal.error?.code}` }] };
  }
  if (mode === "huge-result") return { content: [{ type: "text", text: "x".repeat(Number(process.env.FAULT_RESULT_BYTES) || 10 * 1024 * 1024) }] };
  if (name === "hello" && mode !== "paged-tools") return { content: [{ type: "text", text: `hello ${message.params?.arguments?.who ?? "there"}` }] };
  return { content: [{ type: "text", text: `Unknown tool: ${name}` }], isError: true };
}

function ask(id, method, params) {
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    send({ jsonrpc: "2.0", id, method, params });
  });
}

function listTools(cursor) {
  if (mode !== "paged-tools") return { tools: [HELLO] };
  const start = cursor === undefined ? 0 : Number(cursor.replace("page-", ""));
  const next = start + 2;
  return { tools: PAGED.slice(start, next), ...(next < PAGED.length ? { nextCursor: `page-${next}` } : {}) };
}

readline.createInterface({ input: process.stdin }).on("line", async (line) => {
  const message = JSON.parse(line);
  if (message.method === undefined) {
    waiting.get(message.id)?.(message);
    waiting.delete(message.id);
    return;
  }
  if (mode === "never-answers") return;
  if (message.id === undefined) return;
  const reply = (result) => send({ jsonrpc: "2.0", id: message.id, result });
  if (mode === "exits-at-once") {
    process.stderr.write("no configuration given\n");
    process.exit(1);
  }
  if (mode === "null-line") out("null");
  switch (message.method) {
    case "initialize":
      return reply({
        protocolVersion: mode === "old-protocol" ? "2023-01-01" : message.params.protocolVersion,
        capabilities: { tools: {} },
        serverInfo: { name: `fault-${mode}`, version: "1.0.0" },
      });
    case "tools/list":
      return reply(listTools(message.params?.cursor));
    case "tools/call":
      return reply(await callTool(message));
    default:
      return send({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "Method not found" } });
  }
});
