// What the daemon's tests share: a real daemon process in a temporary agent home, and its RPC.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const daemonScript = path.join(here, "..", "larkspan-agentd.mjs");

// Resolves once `check` gives a value, asking every 25 ms, for at most `ms`.
export async function until(check, what, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

export function call(port, token, method, params = {}) {
  const body = JSON.stringify({ method, params });
  return new Promise((resolve, reject) => {
    const req = http.request(
      {
        host: "127.0.0.1",
        port,
        method: "POST",
        path: "/rpc",
        agent: false,
        headers: { "Content-Type": "application/json", "X-Larkspan-Token": token, "Content-Length": Buffer.byteLength(body) },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve(JSON.parse(Buffer.concat(chunks).toString("utf8"))));
      },
    );
    req.on("error", reject);
    req.end(body);
  });
}

export function readRuntime(home) {
  try {
    return JSON.parse(fs.readFileSync(path.join(home, "runtime.json"), "utf8"));
  } catch {
    return undefined;
  }
}

// Starts a daemon in a new temporary home (or `home`); `env` adds to its environment.
export async function startDaemon({ home = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-agentd-")), env = {} } = {}) {
  const child = spawn(process.execPath, [daemonScript], { env: { ...process.env, LARKSPAN_HOME: home, ...env }, stdio: ["ignore", "ignore", "pipe"] });
  let log = "";
  child.stderr.on("data", (chunk) => (log += chunk));
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(signal ?? code)));
  const runtime = await until(() => readRuntime(home)?.pid === child.pid && readRuntime(home), "runtime.json");
  const rpc = (method, params) => call(runtime.port, runtime.token, method, params);
  return {
    home,
    child,
    runtime,
    // What it wrote to its log (standard error) so far.
    log: () => log,
    exited,
    rpc,
    ok: async (method, params) => {
      const reply = await rpc(method, params);
      assert.equal(reply.ok, true, `${method}: ${reply.error}`);
      return reply.result;
    },
    fails: async (method, params) => {
      const reply = await rpc(method, params);
      assert.equal(reply.ok, false, `${method} should fail`);
      return reply.error;
    },
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      await exited;
      removeTree(home);
    },
  };
}

// Whether a process runs; a zombie no longer does.
export function isAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) !== "Z";
  } catch {
    return false;
  }
}

// Removes a test's folder. A keeper that outlives its test (a detached process's, a killed group's)
// may still write its last records into it, which fails a pass with ENOTEMPTY. rmSync's own retries do
// not list a folder again (they only ask again to remove it, still holding the new record), so the
// whole removal is made again, listing afresh, until it holds still or 10 s have passed.
export function removeTree(dir) {
  const end = Date.now() + 10000;
  for (;;) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
      return;
    } catch (error) {
      if (error.code !== "ENOTEMPTY" || Date.now() > end) throw error;
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
    }
  }
}

// The live processes (this one left out) whose command line holds `text`.
export function processesNaming(text) {
  const found = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(name) || Number(name) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/cmdline`, "utf8").includes(text) && isAlive(Number(name))) found.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return found;
}
