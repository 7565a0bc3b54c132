// Starts the real service on an ephemeral port with a fresh data folder, and a small cookie-keeping client.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";

const serverPath = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "server.mjs");

// keepData leaves the folder in place on stop, so a second service can start on the same data; port 0
// lets the system choose; fileLimit starts it with that limit on open descriptors; nodeArgs go to node.
export async function startService(args = [], { dataDir, keepData = false, port = 0, env = {}, fileLimit, nodeArgs = [] } = {}) {
  dataDir ??= fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-service-test-"));
  const command = [process.execPath, ...nodeArgs, serverPath, "--port", String(port), "--data", dataDir, ...args];
  if (fileLimit) command.unshift("/bin/sh", "-c", `ulimit -n ${Number(fileLimit)} && exec "$@"`, "sh");
  const child = spawn(command[0], command.slice(1), {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...env },
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const base = await new Promise((resolve, reject) => {
    let stdout = "";
    child.stdout.on("data", (chunk) => {
      stdout += chunk;
      const match = stdout.match(/listening on (http:\/\/\S+)/);
      if (match) resolve(match[1]);
    });
    child.on("exit", (code) => reject(new Error(`service exited with ${code}: ${stderr}`)));
  });
  return {
    base,
    api: `${base}/api/v1`,
    dataDir,
    pid: child.pid,
    // What the service wrote to its error output so far.
    log: () => stderr,
    get exitCode() {
      return child.exitCode;
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once("exit", resolve));
        child.kill("SIGTERM");
        await exited;
      }
      if (!keepData) fs.rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

// A client that keeps cookies like a browser would for one site, and by default echoes the CSRF cookie
// on mutating requests the way the interface does.
export class Client {
  constructor(service, { origin = "http://127.0.0.1:5065" } = {}) {
    this.service = service;
    this.origin = origin;
    this.cookies = new Map();
  }

  cookie(name) {
    return this.cookies.get(name);
  }

  async request(method, pathname, { json, body, headers = {}, csrf = true, origin = this.origin } = {}) {
    const all = { ...headers };
    if (origin) all.Origin = origin;
    if (this.cookies.size) all.Cookie = [...this.cookies].map(([k, v]) => `${k}=${v}`).join("; ");
    if (json !== undefined) {
      all["Content-Type"] = "application/json";
      body = JSON.stringify(json);
    }
    const mutating = !["GET", "HEAD"].includes(method);
    if (csrf && mutating && this.cookies.has("quorve_csrf") && !("X-CSRF-Token" in all)) {
      all["X-CSRF-Token"] = decodeURIComponent(this.cookies.get("quorve_csrf"));
    }
    const url = pathname.startsWith("http") ? pathname : `${this.service.api}${pathname}`;
    const send = () => fetch(url, { method, headers: all, body, redirect: "manual" });
    let res;
    try {
      res = await send();
    } catch (error) {
      // A kept-alive connection the service closed after its idle time-out, while this process was too
      // busy to notice, fails the next request sent on it before a byte of the answer. A browser sends
      // a read again on a new connection; so does this client (never a write, which may have been done).
      if (mutating || error?.cause?.code !== "UND_ERR_SOCKET") throw error;
      res = await send();
    }
    for (const line of res.headers.getSetCookie()) {
      const [pair, ...attrs] = line.split(";");
      const i = pair.indexOf("=");
      const name = pair.slice(0, i).trim();
      const value = pair.slice(i + 1).trim();
      if (attrs.some((a) => /^\s*max-age=0\s*$/i.test(a))) this.cookies.delete(name);
      else this.cookies.set(name, value);
    }
    const text = await res.text();
    let data;
    try {
      data = text ? JSON.parse(text) : undefined;
    } catch {
      data = text;
    }
    return { status: res.status, headers: res.headers, data, text };
  }

  get(p, o) {
    return this.request("GET", p, o);
  }
  post(p, json, o = {}) {
    return this.request("POST", p, { json, ...o });
  }
  patch(p, json, o = {}) {
    return this.request("PATCH", p, { json, ...o });
  }
  delete(p, o) {
    return this.request("DELETE", p, o);
  }

  async csrf() {
    return (await this.get("/auth/csrf")).data.csrf_token;
  }

  async register(email, password = "passw0rd!", display_name = "Test User") {
    if (!this.cookies.has("quorve_csrf")) await this.csrf();
    const res = await this.post("/auth/register", { email, password, display_name });
    if (res.status !== 201) throw new Error(`register failed: ${res.status} ${res.text}`);
    return res.data;
  }
}

let counter = 0;
export const uniqueEmail = (tag = "user") => `${tag}-${process.pid}-${++counter}@example.test`;

// The outbox answers only with the token the service keeps in its data folder.
export const devToken = (service) => fs.readFileSync(path.join(service.dataDir, "dev-outbox.token"), "utf8").trim();

export async function outbox(service, to) {
  const res = await fetch(`${service.api}/dev/outbox?to=${encodeURIComponent(to)}`, {
    headers: { "X-Larkspan-Dev-Token": devToken(service) },
  });
  return (await res.json()).items;
}

export function tokenFromLastMail(mails, pagePath) {
  const link = mails.at(-1).links.find((l) => new URL(l).pathname === pagePath);
  return new URL(link).searchParams.get("token");
}

// A fresh account signed in on a new client.
export async function signedIn(service, tag) {
  const client = new Client(service);
  await client.register(uniqueEmail(tag));
  return client;
}

// The client's cookies as one Cookie header, for a socket or a request made without the client.
export const cookieHeader = (client) => [...client.cookies].map(([k, v]) => `${k}=${v}`).join("; ");

// A fresh account signed in, with its cookies as one Cookie header for a socket.
export async function signedInCookie(service, tag) {
  const client = await signedIn(service, tag);
  return { client, cookie: cookieHeader(client) };
}

export const PAGE_ORIGIN = "http://127.0.0.1:5065";

// Opens a socket as a page would and collects what it hears (binary frames as buffers, text as JSON)
// until it closes; until() waits for a message with one deadline for the whole wait.
export function openSocket(service, path, { cookie, origin = PAGE_ORIGIN } = {}) {
  const ws = new WebSocket(`${service.base.replace(/^http/, "ws")}/api/v1${path}`, {
    headers: { ...(cookie ? { Cookie: cookie } : {}), ...(origin ? { Origin: origin } : {}) },
  });
  const messages = [];
  const waiters = [];
  ws.on("message", (data, isBinary) => {
    messages.push(isBinary ? data : JSON.parse(data.toString()));
    for (const w of [...waiters]) w();
  });
  const closed = new Promise((resolve) => ws.on("close", (code, reason) => resolve({ code, reason: reason.toString() })));
  const opened = new Promise((resolve, reject) => {
    ws.on("open", resolve);
    ws.on("error", reject);
  });
  const until = (predicate, ms = 5000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out; heard ${JSON.stringify(messages)}`)), ms);
      const check = () => {
        const found = messages.find(predicate);
        if (!found) return;
        clearTimeout(timer);
        waiters.splice(waiters.indexOf(check), 1);
        resolve(found);
      };
      waiters.push(check);
      check();
    });
  const sendJson = async (m) => {
    await opened;
    ws.send(JSON.stringify(m));
  };
  return { ws, messages, closed, opened, until, sendJson };
}

// Reads an event stream with the client's cookies as it arrives: status resolves to the answer's status,
// ended to the whole text once the service ends it; until() waits for text matching a pattern with one
// deadline for the whole wait; close() leaves it.
export function readStream(client, pathname) {
  const controller = new AbortController();
  const headers = { Cookie: cookieHeader(client), Origin: client.origin };
  let text = "";
  const waiters = new Set();
  const response = fetch(`${client.service.api}${pathname}`, { headers, signal: controller.signal });
  const ended = response
    .then(async (res) => {
      const decoder = new TextDecoder();
      for await (const piece of res.body) {
        text += decoder.decode(piece, { stream: true });
        for (const w of [...waiters]) w();
      }
      return text;
    })
    .catch(() => text);
  const until = (pattern, ms = 5000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out; read ${JSON.stringify(text)}`)), ms);
      const check = () => {
        if (!pattern.test(text)) return;
        clearTimeout(timer);
        waiters.delete(check);
        resolve(text);
      };
      waiters.add(check);
      check();
    });
  return {
    status: response.then((res) => res.status),
    ended,
    until,
    get text() {
      return text;
    },
    close: () => controller.abort(),
  };
}

// One request on a connection of its own, as a browser that has just opened would make it, never on one
// kept alive from earlier requests: answers { status, headers, text }, or rejects with the connection's
// error. `localAddress` sends it from another loopback address (127.0.0.2, ...).
export function requestAlone(url, { method = "GET", headers = {}, body, localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false, localAddress }, (res) => {
      let text = "";
      res.on("data", (chunk) => (text += chunk));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on("error", reject);
    req.end(body);
  });
}

// Signs in on new connections of its own, with `cookie` (a Cookie header) and from `localAddress` when
// given; answers the status of the sign-in.
export async function signInAlone(service, email, password = "passw0rd!", { cookie, localAddress } = {}) {
  const { text } = await requestAlone(`${service.api}/auth/csrf`, { headers: { Origin: PAGE_ORIGIN }, localAddress });
  const token = JSON.parse(text).csrf_token;
  const login = await requestAlone(`${service.api}/auth/login`, {
    method: "POST",
    headers: {
      Origin: PAGE_ORIGIN,
      "Content-Type": "application/json",
      "X-CSRF-Token": token,
      Cookie: [`quorve_csrf=${token}`, ...(cookie ? [cookie] : [])].join("; "),
    },
    body: JSON.stringify({ identifier: email, password }),
    localAddress,
  });
  return login.status;
}

// Waits for `check` (sync or async) to hold, with one deadline for the whole wait.
export async function until(check, what, ms = 30_000) {
  const end = Date.now() + ms;
  while (!(await check())) {
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
