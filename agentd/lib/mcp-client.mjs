// A client of one MCP server over stdio: start it, initialise, make requests, close it.
import { spawn } from "node:child_process";
import readline from "node:readline";

export const PROTOCOL_VERSION = "2025-03-26";

export async function withMcpServer(server, timeoutMs, work) {
  const child = spawn(server.command, server.args ?? [], {
    cwd: server.cwd ?? undefined,
    env: { ...process.env, ...(server.env ?? {}) },
    stdio: ["pipe", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => {
    if (stderr.length < 4096) stderr += chunk;
  });
  const waiting = new Map();
  let nextId = 1;
  let failure = null;
  const failAll = (error) => {
    failure = failure ?? error;
    for (const { reject } of waiting.values()) reject(failure);
    waiting.clear();
  };
  child.on("error", (error) => failAll(new Error(`mcp_server_start_failed:${error.message}`)));
  child.on("exit", (code) => failAll(new Error(`mcp_server_exited:${code}${stderr ? ` ${stderr.trim()}` : ""}`)));
  readline.createInterface({ input: child.stdout }).on("line", (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    const entry = waiting.get(message.id);
    if (!entry) return;
    waiting.delete(message.id);
    if (message.error) entry.reject(new Error(`mcp_error:${message.error.message ?? message.error.code}`));
    else entry.resolve(message.result);
  });
  const request = (method, params) =>
    new Promise((resolve, reject) => {
      if (failure) return reject(failure);
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      child.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", id, method, params })}\n`);
    });
  const notify = (method, params) => child.stdin.write(`${JSON.stringify({ jsonrpc: "2.0", method, params })}\n`);

  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`mcp_timeout:${timeoutMs} ms`)), timeoutMs);
  });
  try {
    return await Promise.race([
      (async () => {
        const init = await request("initialize", {
          protocolVersion: PROTOCOL_VERSION,
          capabilities: {},
          clientInfo: { name: "larkspan-agentd", version: "0.1.0" },
        });
        notify("notifications/initialized", {});
        return work({ init, request });
      })(),
      timeout,
    ]);
  } finally {
    clearTimeout(timer);
    child.removeAllListeners("exit");
    child.stdin.end();
    child.kill("SIGTERM");
  }
}
