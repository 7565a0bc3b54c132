// A client of one MCP server over stdio (newline-delimited JSON-RPC 2.0): start it in a process group
// of its own, initialise, make requests, answer what the server asks, close it. The server is an
// outside program: every line it writes is checked before it is taken as a message, and whatever it
// does (junk, a dead pipe, no answer, a refusal to stop) ends the one session, never the daemon.
import { spawn } from "node:child_process";

// Versions this client speaks, newest first; the first is the one it asks for.
export const SUPPORTED_PROTOCOL_VERSIONS = ["2025-06-18", "2025-03-26", "2024-11-05"];
export const PROTOCOL_VERSION = SUPPORTED_PROTOCOL_VERSIONS[0];
// The largest message taken from a server; a longer line ends the session.
export const MAX_MESSAGE_BYTES = 32 * 1024 * 1024;
// Pages of a tool list followed before the server is taken to loop.
export const MAX_LIST_PAGES = 100;
// Shutdown: input closed, then SIGTERM after this long, then SIGKILL after as long again.
export const CLOSE_GRACE_MS = 1000;
export const TERM_GRACE_MS = 2000;

const STDERR_KEEP = 4096;
const INPUT_ERROR_GRACE_MS = 200;
const METHOD_NOT_FOUND = -32601;

const isPlainObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
const isId = (value) => typeof value === "string" || (typeof value === "number" && Number.isFinite(value));

// Sessions whose server may still run; the daemon ends them all when it exits.
const live = new Set();
process.on("exit", () => {
  for (const session of live) session.signal("SIGKILL");
});

const ERROR_TEXT_CHARS = 4000;

// A tool's own words for a result it marks as an error.
export function toolErrorText(result) {
  const content = Array.isArray(result.content) ? result.content : [];
  const text = content
    .filter((item) => isPlainObject(item) && item.type === "text" && typeof item.text === "string")
    .map((item) => item.text)
    .join("\n")
    .trim();
  return text === "" ? "the tool reported an error" : text.length > ERROR_TEXT_CHARS ? `${text.slice(0, ERROR_TEXT_CHARS)}…` : text;
}

function failure(code, detail) {
  return new Error(detail === undefined || detail === "" ? code : `${code}:${detail}`);
}

// Splits a byte stream into lines without holding more than `max` bytes of one line.
function lineSplitter(max, onLine, onTooLong) {
  let parts = [];
  let size = 0;
  let tooLong = false;
  return (chunk) => {
    let start = 0;
    while (!tooLong && start < chunk.length) {
      const end = chunk.indexOf(0x0a, start);
      const piece = chunk.subarray(start, end === -1 ? chunk.length : end);
      size += piece.length;
      if (size > max) {
        tooLong = true;
        parts = [];
        onTooLong();
        return;
      }
      parts.push(piece);
      if (end === -1) return;
      const line = parts.length === 1 ? parts[0] : Buffer.concat(parts, size);
      parts = [];
      size = 0;
      start = end + 1;
      onLine(line.toString("utf8"));
    }
  };
}

// What a tool server inherits from the daemon: only what a program needs to run as this user, reach
// the network the way this machine does (its proxy and the certificates it trusts) and speak the
// user's language. The daemon's own environment (the session bus, the display, whatever secrets are
// set there) is not a third-party server's to read; anything more comes from the entry's own "env".
const INHERITED_ENV = [
  "HOME",
  "LOGNAME",
  "PATH",
  "SHELL",
  "TERM",
  "USER",
  "LANG",
  "HTTP_PROXY",
  "HTTPS_PROXY",
  "NO_PROXY",
  "http_proxy",
  "https_proxy",
  "no_proxy",
  "SSL_CERT_FILE",
  "NODE_EXTRA_CA_CERTS",
];
const INHERITED_PREFIXES = ["LC_"];

export function minimalEnv(from = process.env) {
  const env = {};
  for (const [name, value] of Object.entries(from)) {
    if (typeof value !== "string") continue;
    if (INHERITED_ENV.includes(name) || INHERITED_PREFIXES.some((prefix) => name.startsWith(prefix))) env[name] = value;
  }
  return env;
}

class McpSession {
  constructor(server) {
    this.pending = new Map();
    this.nextId = 1;
    this.failed = null;
    this.closing = false;
    this.exited = false;
    this.stderr = "";
    this.ignoredLines = 0;
    this.child = spawn(server.command, server.args ?? [], {
      cwd: server.cwd ?? undefined,
      env: { ...minimalEnv(), ...(server.env ?? {}) },
      stdio: ["pipe", "pipe", "pipe"],
      detached: true, // its own process group, so whatever it starts ends with it
    });
    live.add(this);
    this.exitedPromise = new Promise((resolve) => this.child.once("exit", resolve));
    this.child.once("exit", () => {
      this.exited = true;
      // Members of its group outlive a leader that is gone; nobody else would end them.
      this.signal("SIGKILL");
      live.delete(this);
    });
    // Once its output has closed too, so that answers written just before the end are read first.
    this.child.once("close", (code, signal) => {
      this.fail(failure("mcp_server_exited", `${signal ?? code}${this.stderr ? ` ${this.stderr.trim()}` : ""}`));
    });
    this.child.on("error", (error) => {
      if (this.child.pid === undefined) live.delete(this);
      this.fail(failure("mcp_server_start_failed", error.message));
    });
    // A closed input usually means the server is ending: its exit, with what it said on stderr, tells
    // more, so that gets a moment to arrive first.
    this.child.stdin.on("error", (error) => {
      setTimeout(() => this.fail(failure("mcp_server_input_closed", error.code ?? error.message)), INPUT_ERROR_GRACE_MS).unref();
    });
    this.child.stdout.on("error", () => {});
    this.child.stderr.on("error", () => {});
    this.child.stderr.on("data", (chunk) => {
      this.stderr = (this.stderr + chunk.toString("utf8")).slice(-STDERR_KEEP);
    });
    this.child.stdout.on(
      "data",
      lineSplitter(
        MAX_MESSAGE_BYTES,
        (line) => this.receive(line),
        () => {
          this.fail(failure("mcp_message_too_large", `a message over ${MAX_MESSAGE_BYTES} bytes`));
          this.child.stdout.destroy();
        },
      ),
    );
  }

  signal(name) {
    if (!this.child.pid) return;
    try {
      process.kill(-this.child.pid, name);
    } catch {
      // the group is gone
    }
  }

  fail(error) {
    if (this.failed) return;
    this.failed = error;
    for (const { reject } of this.pending.values()) reject(error);
    this.pending.clear();
  }

  write(message) {
    if (this.failed || this.closing || !this.child.stdin.writable) return;
    this.child.stdin.write(`${JSON.stringify(message)}\n`);
  }

  // Only JSON objects are messages; they are routed by their shape.
  receive(line) {
    if (this.closing) return;
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      message = undefined;
    }
    if (!isPlainObject(message)) {
      this.ignoredLines += 1;
      return;
    }
    if (typeof message.method === "string") {
      if (isId(message.id)) this.answer(message);
      return; // a notification: logging, progress, list changes; nothing here depends on them
    }
    if (!isId(message.id) || !(Object.hasOwn(message, "result") || Object.hasOwn(message, "error"))) {
      this.ignoredLines += 1;
      return;
    }
    const waiter = this.pending.get(message.id);
    if (!waiter) return; // an answer to nothing this client asked, or asked and gave up on
    this.pending.delete(message.id);
    if (Object.hasOwn(message, "error")) {
      const error = isPlainObject(message.error) ? message.error : {};
      const text = typeof error.message === "string" && error.message !== "" ? error.message : String(error.code ?? "unknown error");
      waiter.reject(failure("mcp_error", text));
    } else {
      waiter.resolve(message.result);
    }
  }

  // Requests from the server: ping is answered, everything else is not offered by this client.
  answer(message) {
    if (message.method === "ping") this.write({ jsonrpc: "2.0", id: message.id, result: {} });
    else this.write({ jsonrpc: "2.0", id: message.id, error: { code: METHOD_NOT_FOUND, message: `Method not found: ${message.method}` } });
  }

  request(method, params) {
    if (this.failed) return Promise.reject(this.failed);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      this.write({ jsonrpc: "2.0", id, method, params });
    });
  }

  notify(method, params) {
    this.write({ jsonrpc: "2.0", method, params });
  }

  async initialize() {
    const init = await this.request("initialize", {
      protocolVersion: PROTOCOL_VERSION,
      capabilities: {},
      clientInfo: { name: "larkspan-agentd", version: "0.1.0" },
    });
    if (!isPlainObject(init)) throw failure("mcp_invalid_initialize_result", "not an object");
    if (!SUPPORTED_PROTOCOL_VERSIONS.includes(init.protocolVersion)) {
      throw failure("mcp_protocol_unsupported", String(init.protocolVersion));
    }
    this.notify("notifications/initialized", {});
    return init;
  }

  // Every page of the tool list.
  async listTools() {
    const tools = [];
    const seen = new Set();
    let cursor;
    for (let page = 0; page < MAX_LIST_PAGES; page += 1) {
      const reply = await this.request("tools/list", cursor === undefined ? {} : { cursor });
      if (!isPlainObject(reply) || !Array.isArray(reply.tools)) throw failure("mcp_invalid_tools_list", "no tools array");
      tools.push(...reply.tools.filter((tool) => isPlainObject(tool) && typeof tool.name === "string"));
      cursor = reply.nextCursor;
      if (typeof cursor !== "string" || cursor === "") return tools;
      if (seen.has(cursor)) throw failure("mcp_invalid_tools_list", `cursor ${cursor} repeated`);
      seen.add(cursor);
    }
    throw failure("mcp_invalid_tools_list", `more than ${MAX_LIST_PAGES} pages`);
  }

  // Input closed, a wait, SIGTERM to the group, a wait, SIGKILL. Runs on after the caller is answered.
  async close() {
    if (this.closing) return this.exitedPromise;
    this.closing = true;
    this.fail(failure("mcp_session_closed"));
    this.child.stdout.destroy();
    if (this.exited || !this.child.pid) return undefined;
    this.child.stdin.end();
    const exitedWithin = (ms) =>
      new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), ms);
        this.exitedPromise.then(() => {
          clearTimeout(timer);
          resolve(true);
        });
      });
    if (await exitedWithin(CLOSE_GRACE_MS)) return undefined;
    this.signal("SIGTERM");
    if (await exitedWithin(TERM_GRACE_MS)) return undefined;
    this.signal("SIGKILL");
    return this.exitedPromise;
  }
}

// Starts `server` ({command, args, cwd, env}), initialises it and runs `work(session)`, all within one
// deadline of `timeoutMs`. The session offers `init`, `request(method, params)` and `listTools()`.
// Resolves with what `work` gives; the server is shut down afterwards without holding up the caller.
// `onStart(pid)` hears the server's pid (its process group) once it runs.
export async function withMcpServer(server, timeoutMs, work, onStart = undefined) {
  const session = new McpSession(server);
  if (onStart && session.child.pid) onStart(session.child.pid);
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(failure("mcp_timeout", `${timeoutMs} ms`)), timeoutMs);
  });
  deadline.catch(() => {});
  try {
    return await Promise.race([
      (async () => {
        const init = await session.initialize();
        return work({ init, request: (method, params) => session.request(method, params), listTools: () => session.listTools() });
      })(),
      deadline,
    ]);
  } finally {
    clearTimeout(timer);
    void session.close();
  }
}
