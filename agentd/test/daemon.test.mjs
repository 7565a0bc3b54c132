// The stand-in daemon as the native side meets it: a real process in a temporary agent home.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { writeFileAtomic } from "../lib/files.mjs";
import { INTERRUPTED } from "../lib/history.mjs";
import { tokenMatches } from "../lib/server.mjs";
import * as support from "./support.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const script = path.join(here, "..", "larkspan-agentd.mjs");
const homes = [];

function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-agentd-"));
  homes.push(home);
  return home;
}
after(() => homes.forEach((home) => support.removeTree(home)));

// Resolves once `check` returns a value, polling on each tick of the event loop's timers.
async function until(check, what) {
  for (let i = 0; i < 400; i += 1) {
    const value = check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
  throw new Error(`gave up waiting for ${what}`);
}

function readRuntime(home) {
  try {
    return JSON.parse(fs.readFileSync(path.join(home, "runtime.json"), "utf8"));
  } catch {
    return undefined;
  }
}

async function startDaemon(home, entry = script) {
  const child = spawn(process.execPath, [entry], {
    env: { ...process.env, LARKSPAN_HOME: home },
    stdio: ["ignore", "ignore", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  const runtime = await Promise.race([
    until(() => readRuntime(home), "runtime.json"),
    exited.then((code) => {
      throw new Error(`daemon exited with ${code}: ${stderr}`);
    }),
  ]);
  return { child, runtime, exited };
}

// One raw exchange, the way the native client makes it: a new connection, closed by the daemon.
function request(port, { method = "GET", path: url = "/health", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path: url, headers: { Connection: "close", ...headers }, agent: false }, (res) => {
      const chunks = [];
      res.on("data", (chunk) => chunks.push(chunk));
      res.on("end", () => {
        const text = Buffer.concat(chunks).toString("utf8");
        resolve({ status: res.statusCode, headers: res.headers, text, json: text ? JSON.parse(text) : undefined });
      });
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const rpc = (port, token, method, params = {}) =>
  request(port, {
    method: "POST",
    path: "/rpc",
    headers: token === undefined ? {} : { "X-Larkspan-Token": token, "Content-Type": "application/json" },
    body: JSON.stringify({ method, params }),
  });

describe("larkspan-agentd", () => {
  it("publishes runtime.json owner-only after it listens, and answers health", async () => {
    const home = tempHome();
    const { runtime, child, exited } = await startDaemon(home);
    assert.equal(runtime.pid, child.pid);
    assert.match(runtime.token, /^[0-9a-f]{64}$/);
    assert.ok(runtime.port > 0);
    assert.equal(fs.statSync(path.join(home, "runtime.json")).mode & 0o777, 0o600);
    assert.deepEqual(
      fs.readdirSync(home).filter((name) => name.endsWith(".tmp")),
      [],
    );

    const health = await request(runtime.port);
    assert.equal(health.status, 200);
    assert.equal(health.headers.connection, "close");
    assert.equal(Number(health.headers["content-length"]), Buffer.byteLength(health.text));
    assert.equal(health.json.ok, true);

    await rpc(runtime.port, runtime.token, "shutdown");
    assert.equal(await exited, 0);
  });

  it("refuses a missing, empty or wrong token and serves the right one", async () => {
    const home = tempHome();
    const { runtime, exited } = await startDaemon(home);
    for (const token of [undefined, "", "wrong", runtime.token.toUpperCase()]) {
      const reply = await rpc(runtime.port, token, "get_status");
      assert.equal(reply.status, 401, `token ${token}`);
      assert.deepEqual(reply.json, { ok: false, error: "unauthorized" });
    }
    const status = await rpc(runtime.port, runtime.token, "get_status");
    assert.equal(status.status, 200);
    assert.equal(status.json.ok, true);
    const result = status.json.result;
    assert.equal(result.platform, "linux");
    assert.equal(result.state_dir, home);
    assert.equal(result.daemon_port, runtime.port);
    assert.equal(result.daemon_running, true);
    assert.deepEqual(result.enabled_capability_packs, ["office_bridge", "research_assistant"]);
    assert.match(result.device.fingerprint, /^[0-9a-f]{64}$/);
    assert.equal(result.device.fingerprintVersion, "v1");
    assert.equal(result.managed_python.installed, false);

    const unknown = await rpc(runtime.port, runtime.token, "no_such_method");
    assert.deepEqual(unknown.json, { ok: false, error: "unknown_method:no_such_method" });
    const broken = await request(runtime.port, {
      method: "POST",
      path: "/rpc",
      headers: { "X-Larkspan-Token": runtime.token },
      body: "{not json",
    });
    assert.equal(broken.json.ok, false);
    assert.match(broken.json.error, /^invalid_request:/);

    await rpc(runtime.port, runtime.token, "shutdown");
    await exited;
  });

  it("shuts down after replying and removes its runtime.json", async () => {
    const home = tempHome();
    const { runtime, exited } = await startDaemon(home);
    const reply = await rpc(runtime.port, runtime.token, "shutdown");
    assert.deepEqual(reply.json, { ok: true, result: { stopping: true, pid: runtime.pid } });
    assert.equal(await exited, 0);
    assert.equal(fs.existsSync(path.join(home, "runtime.json")), false);
    await assert.rejects(request(runtime.port), { code: "ECONNREFUSED" });
  });

  it("keeps its fingerprint, the configured port and token, and other config keys across starts", async () => {
    const home = tempHome();
    const probe = http.createServer();
    await new Promise((resolve) => probe.listen(0, "127.0.0.1", resolve));
    const port = probe.address().port;
    await new Promise((resolve) => probe.close(resolve));
    fs.writeFileSync(path.join(home, "config.json"), JSON.stringify({ daemon: { port, authToken: "configured" }, device: { name: "desk" }, extra: [1] }));

    const first = await startDaemon(home);
    assert.equal(first.runtime.port, port);
    assert.equal(first.runtime.token, "configured");
    const fingerprint = (await rpc(port, "configured", "get_status")).json.result.device.fingerprint;
    await rpc(port, "configured", "shutdown");
    await first.exited;

    const second = await startDaemon(home);
    const device = (await rpc(port, "configured", "get_status")).json.result.device;
    assert.equal(device.fingerprint, fingerprint);
    assert.equal(device.name, "desk");
    const config = JSON.parse(fs.readFileSync(path.join(home, "config.json"), "utf8"));
    assert.deepEqual(config.extra, [1]);
    await rpc(port, "configured", "shutdown");
    await second.exited;
  });

  it("runs from the launcher in bin/ that a source-tree build falls back to", async () => {
    const home = tempHome();
    const { runtime, exited } = await startDaemon(home, path.join(here, "..", "bin", "larkspan-agentd.mjs"));
    assert.equal((await request(runtime.port)).status, 200);
    await rpc(runtime.port, runtime.token, "shutdown");
    await exited;
  });
});

describe("after a crash", () => {
  const alive = (pid) => {
    try {
      process.kill(pid, 0);
      return !fs.readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
    } catch {
      return false;
    }
  };

  it("ends the processes the crashed daemon started, and takes over the detached ones, which print on", async () => {
    const home = tempHome();
    const first = await startDaemon(home);
    const pids = {};
    const ids = {};
    for (const detached of [false, true]) {
      const started = await rpc(first.runtime.port, first.runtime.token, "start_process", {
        command: "sh",
        args: ["-c", "while :; do echo tick; sleep 0.05; done"],
        detached,
      });
      assert.equal(started.json.result.status, "running");
      pids[detached ? "detached" : "attached"] = started.json.result.pid;
      ids[detached ? "detached" : "attached"] = started.json.result.id;
    }
    first.child.kill("SIGKILL");
    await first.exited;
    fs.rmSync(path.join(home, "runtime.json"));

    let second;
    try {
      second = await startDaemon(home);
      const call = (method, params = {}) => rpc(second.runtime.port, second.runtime.token, method, params).then((r) => r.json.result);
      // The other one is ended, and followed until its end is known: its record tells how and why.
      const leftover = await call("wait_process", { processId: ids.attached });
      assert.deepEqual([leftover.status, leftover.signal, leftover.error_message], ["terminated", "SIGTERM", INTERRUPTED]);
      assert.ok(!alive(pids.attached), "the leftover process still runs");
      // The detached one printed on after the crash, and its output is this daemon's to read.
      const listed = await call("list_processes");
      assert.deepEqual(
        listed.map((p) => [p.id, p.status]).sort(),
        [
          [ids.attached, "terminated"],
          [ids.detached, "running"],
        ].sort(),
      );
      const before = listed.find((p) => p.id === ids.detached).combined_bytes;
      await support.until(async () => (await call("poll_process_output", { processId: ids.detached, cursor: before })).content.includes("tick"), "more output");
      assert.ok(alive(pids.detached), "the detached process died with the daemon");
      await rpc(second.runtime.port, second.runtime.token, "shutdown");
      await second.exited;
      assert.ok(alive(pids.detached), "the detached process was ended by the clean stop");

      // The next daemon lists it again and can stop it; its history tells how it ended.
      const third = await support.startDaemon({ home });
      const stopped = await third.ok("stop_process", { processId: ids.detached });
      assert.equal(stopped.status, "terminating");
      const ended = await third.ok("wait_process", { processId: ids.detached });
      assert.equal(ended.status, "terminated");
      assert.equal(ended.signal, "SIGTERM");
      assert.ok(!alive(pids.detached));
      const runs = await third.ok("list_run_history", { limit: 10 });
      assert.deepEqual(
        runs.map((run) => [run.run_type, run.status, run.error_message]),
        [
          ["start_process", "terminated", null],
          ["start_process", "terminated", INTERRUPTED],
        ],
      );
      await third.stop();
    } finally {
      for (const pid of Object.values(pids)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      }
    }
  });

  // What the next daemon tells of a crashed daemon's processes, by how each one meets its end: the
  // process list, the wait and the run history agree.
  it("follows each process a crashed daemon left until its real end is known", async () => {
    const cases = [
      { name: "answers SIGTERM", script: "echo up; while :; do sleep 0.05; done", end: ["terminated", null, "SIGTERM", INTERRUPTED] },
      { name: "ignores SIGTERM", script: "trap '' TERM; echo up; while :; do sleep 0.05; done", end: ["terminated", null, "SIGKILL", INTERRUPTED] },
      // Ends once the test lets it, after its daemon is gone.
      { name: "ends while no daemon runs", script: "echo up; while [ ! -e go ]; do sleep 0.05; done; exit 3", end: ["failed", 3, null, null] },
    ];
    const first = await support.startDaemon();
    const { home } = first;
    const started = [];
    let second;
    try {
      for (const c of cases) {
        const process = await first.ok("start_process", { command: "sh", args: ["-c", c.script], cwd: home });
        started.push(process);
        await support.until(async () => (await first.ok("poll_process_output", { processId: process.id })).content.includes("up"), `${c.name} to start`);
      }
      first.child.kill("SIGKILL");
      await first.exited;
      const ended = started[2];
      fs.writeFileSync(path.join(home, "go"), "");
      await support.until(() => fs.existsSync(path.join(home, "logs", "processes", ended.id, "exit.json")), "the third process to end");
      second = await support.startDaemon({ home });
      for (const [i, c] of cases.entries()) {
        const waited = await second.ok("wait_process", { processId: started[i].id });
        assert.deepEqual([waited.status, waited.exit_code, waited.signal, waited.error_message], c.end, c.name);
        assert.ok(!support.isAlive(started[i].pid), `${c.name}: still runs`);
        const record = await second.ok("get_process", { processId: started[i].id });
        assert.deepEqual([record.status, record.exit_code, record.signal, record.error_message], c.end, c.name);
        assert.match(record.combined_output, /up/);
        assert.ok(record.ended_at, c.name);
      }
      const listed = await second.ok("list_processes", {});
      assert.deepEqual(listed.map((p) => p.id).sort(), started.map((p) => p.id).sort());
      const runs = await second.ok("list_run_history", { limit: 10 });
      assert.deepEqual(
        runs.map((run) => [run.status, run.response_payload?.exit_code ?? null, run.response_payload?.signal ?? null, run.error_message]),
        cases.map((c) => c.end).reverse(),
      );
    } finally {
      for (const { pid } of started) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {}
      }
      first.child.kill("SIGKILL");
      await second?.stop();
    }
  });

  it("lets a detached process go on a clean stop, and never signals a pid now used by another process", async () => {
    const home = tempHome();
    const first = await startDaemon(home);
    const started = await rpc(first.runtime.port, first.runtime.token, "start_process", { command: "sleep", args: ["300"], detached: true });
    const pid = started.json.result.pid;
    await rpc(first.runtime.port, first.runtime.token, "shutdown");
    await first.exited;
    // A record that names a live process of another start time (a reused pid) is left alone too.
    const bystander = spawn("sleep", ["300"]);
    fs.writeFileSync(path.join(home, "processes.json"), JSON.stringify([{ id: "proc-x", pid: bystander.pid, startTime: "1" }]));
    try {
      const second = await startDaemon(home);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.ok(alive(pid), "the detached process was ended");
      assert.ok(alive(bystander.pid), "an unrelated process was signalled");
      await rpc(second.runtime.port, second.runtime.token, "shutdown");
      await second.exited;
    } finally {
      process.kill(pid, "SIGKILL");
      bystander.kill("SIGKILL");
    }
  });
});

describe("a busy daemon", () => {
  // Calls `method` and asks GET /health one request after another meanwhile; answers the result and how
  // many health checks were answered after the call was sent whole and before its reply began, which
  // is when the daemon does the work. One that does it on its event loop answers none there (or the
  // one already under way).
  async function healthDuring(port, token, method, params) {
    const body = JSON.stringify({ method, params });
    let phase = "sending";
    const reply = new Promise((resolve, reject) => {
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
          phase = "replying";
          const chunks = [];
          res.on("data", (chunk) => chunks.push(chunk));
          res.on("end", () => resolve(JSON.parse(Buffer.concat(chunks).toString("utf8"))));
        },
      );
      req.on("error", reject);
      req.on("finish", () => phase === "sending" && (phase = "working"));
      req.end(body);
    });
    let answered = 0;
    const settled = reply.finally(() => (phase = "done"));
    while (phase !== "done" && phase !== "replying") {
      const asked = phase;
      const health = await request(port);
      assert.equal(health.status, 200);
      if (asked === "working" && phase === "working") answered += 1;
    }
    const result = await settled;
    assert.equal(result.ok, true, result.error);
    return { answered, result: result.result };
  }

  it("answers /health while it reads or writes 50 MB", async () => {
    const daemon = await support.startDaemon();
    const { port, token } = daemon.runtime;
    try {
      const size = 50 * 1024 * 1024;
      const file = path.join(daemon.home, "big.txt");
      const content = "wren ".repeat(size / 5);
      const written = await healthDuring(port, token, "write_file", { path: file, content });
      assert.equal(written.result.bytes_written, size);
      assert.equal(fs.statSync(file).size, size);
      assert.ok(written.answered >= 2, `only ${written.answered} health checks were answered during the write`);

      const read = await healthDuring(port, token, "read_file", { path: file, maxBytes: size });
      assert.equal(read.result.bytes_read, size);
      assert.ok(read.result.content === content, "the content read back differs");
      assert.ok(read.answered >= 2, `only ${read.answered} health checks were answered during the read`);
    } finally {
      await daemon.stop();
    }
  });

  it("answers /health during a 30 MB tool result, and its running process stays listed and stoppable", async () => {
    const daemon = await support.startDaemon();
    const { port, token } = daemon.runtime;
    try {
      const size = 30 * 1024 * 1024;
      const server = path.join(here, "servers", "fault-server.mjs");
      fs.writeFileSync(
        path.join(daemon.home, "mcp.json"),
        JSON.stringify({ mcpServers: { huge: { command: process.execPath, args: [server, "huge-result"], env: { FAULT_RESULT_BYTES: String(size) } } } }),
      );
      const sleeper = await daemon.ok("start_process", { command: "sleep", args: ["300"] });
      const called = await healthDuring(port, token, "run_mcp_tool", { serverName: "huge", toolName: "hello", arguments: {}, timeoutMs: 120000 });
      assert.equal(called.result.content[0].text.length, size);
      assert.ok(called.answered >= 2, `only ${called.answered} health checks were answered during the call`);
      assert.equal(support.readRuntime(daemon.home).pid, daemon.child.pid);
      const listed = await daemon.ok("list_processes", {});
      assert.deepEqual(
        listed.map((p) => [p.id, p.status]),
        [[sleeper.id, "running"]],
      );
      await daemon.ok("stop_process", { processId: sleeper.id });
      assert.equal((await daemon.ok("wait_process", { processId: sleeper.id })).status, "terminated");
    } finally {
      await daemon.stop();
    }
  });
});

describe("a killed or replaced daemon", () => {
  it("ends the runs a killed daemon left open, and removes the file it was writing", async () => {
    const first = await support.startDaemon();
    const { home } = first;
    const sleeper = await first.ok("start_process", { command: "sleep", args: ["300"] });
    await first.ok("submit_remote_action", { kind: "command", payload: { command: "echo", args: ["later"] } });
    first.child.kill("SIGKILL");
    await first.exited;
    // What a kill in the middle of a write leaves: the temporary file and the journal naming it.
    const target = path.join(home, "work");
    fs.mkdirSync(target);
    const temp = path.join(target, `.notes.txt.${first.child.pid}.0badc0de.tmp`);
    fs.writeFileSync(temp, "half of it");
    fs.writeFileSync(path.join(home, `.pending-write.${first.child.pid}`), temp);
    const bystander = path.join(target, `.other.txt.${first.child.pid}.12345678.tmp`);
    fs.writeFileSync(bystander, "not named in any journal");

    const second = await support.startDaemon({ home });
    try {
      assert.equal(fs.existsSync(temp), false);
      assert.equal(fs.existsSync(bystander), true);
      assert.deepEqual(
        fs.readdirSync(home).filter((name) => name.startsWith(".pending-write.") && name !== `.pending-write.${second.child.pid}`),
        [],
      );
      // The process it left is ended by this daemon, which finishes its run once it has ended.
      await second.ok("wait_process", { processId: sleeper.id });
      const runs = await second.ok("list_run_history", { limit: 10 });
      assert.deepEqual(
        runs.map((run) => [run.run_type, run.status, run.error_message, run.completed_at !== null]),
        [
          ["command", "canceled", INTERRUPTED, true],
          ["start_process", "terminated", INTERRUPTED, true],
        ],
      );
    } finally {
      await second.stop();
    }
  });

  it("removes what a write cut short by a real kill left beside its target", async () => {
    const home = tempHome();
    const work = path.join(home, "work");
    fs.mkdirSync(work);
    const target = path.join(work, "large.txt");
    const content = "x".repeat(8 * 1024 * 1024);
    let left = null;
    let killedPid = null;
    // The kill lands the moment the temporary file shows; a write that renames it first is tried again.
    for (let attempt = 0; attempt < 10 && left === null; attempt += 1) {
      const daemon = await support.startDaemon({ home });
      const reply = daemon.rpc("write_file", { path: target, content }).catch(() => undefined);
      const end = Date.now() + 30000;
      let temp;
      while (temp === undefined && !fs.existsSync(target) && Date.now() < end) {
        temp = fs.readdirSync(work).find((name) => name.endsWith(".tmp"));
        if (temp === undefined) await new Promise((resolve) => setImmediate(resolve));
      }
      daemon.child.kill("SIGKILL");
      await daemon.exited;
      await reply;
      if (temp !== undefined && fs.existsSync(path.join(work, temp))) {
        left = path.join(work, temp);
        killedPid = daemon.child.pid;
      }
      fs.rmSync(target, { force: true });
    }
    assert.ok(left, "a write was caught before its rename");

    const next = await support.startDaemon({ home });
    try {
      assert.deepEqual(fs.readdirSync(work), []);
      assert.equal(fs.existsSync(path.join(home, `.pending-write.${killedPid}`)), false);
    } finally {
      await next.stop();
    }
  });

  it("leaves when it resumes after the program replaced it, without touching the new daemon's files", async () => {
    const stale = await support.startDaemon();
    const { home } = stale;
    stale.child.kill("SIGSTOP");
    const fresh = await support.startDaemon({ home });
    try {
      await fresh.ok("start_process", { command: "sleep", args: ["300"] });
      const ledgerFile = path.join(home, `processes.${fresh.child.pid}.json`);
      const ledger = fs.readFileSync(ledgerFile, "utf8");
      stale.child.kill("SIGCONT");
      await stale.exited;
      assert.equal(support.readRuntime(home).pid, fresh.child.pid);
      assert.equal(fs.readFileSync(ledgerFile, "utf8"), ledger);
      assert.equal((await fresh.ok("get_status", {})).daemon_running, true);
    } finally {
      await fresh.ok("stop_process", { processId: (await fresh.ok("list_processes", {}))[0].id });
      await fresh.stop();
    }
  });
});

describe("a daemon replaced while it lives", () => {
  // A daemon stopped long enough for the program to take it for gone (as a kill -STOP for 3 s does),
  // or one that merely answered too late: the program starts another in the same home.
  for (const stall of [true, false]) {
    it(`hands its processes over to the next daemon ${stall ? "after a stop" : "while it keeps running"}, and leaves`, async () => {
      const first = await support.startDaemon();
      const { home } = first;
      const printing = await first.ok("start_process", { command: "sh", args: ["-c", "while :; do echo tick; sleep 0.05; done"] });
      const detached = await first.ok("start_process", { command: "sleep", args: ["300"], detached: true });
      // A wait under way is answered when the process is handed over, not dropped when the daemon leaves.
      const handedOverWait = first.rpc("wait_process", { processId: detached.id });
      await first.ok("get_process", { processId: detached.id });
      if (stall) first.child.kill("SIGSTOP");
      const second = await support.startDaemon({ home });
      try {
        const listed = await second.ok("list_processes", {});
        assert.deepEqual(
          listed.map((p) => [p.id, p.status]).sort(),
          [
            [detached.id, "running"],
            [printing.id, "running"],
          ].sort(),
        );
        // Its output goes on while the first daemon is stopped, and the second reads it.
        const seen = listed.find((p) => p.id === printing.id).combined_bytes;
        await support.until(
          async () => (await second.ok("poll_process_output", { processId: printing.id, cursor: seen })).content.includes("tick"),
          "more output",
        );
        if (stall) first.child.kill("SIGCONT");
        assert.equal(await first.exited, 0);
        const told = await handedOverWait;
        assert.equal(told.ok, false);
        assert.equal(told.error, `daemon_replaced:${detached.id} is followed by the daemon that replaced this one`);
        assert.ok(support.isAlive(printing.pid) && support.isAlive(detached.pid), "the hand-over ended a process");

        const waiting = second.ok("wait_process", { processId: printing.id });
        assert.equal((await second.ok("stop_process", { processId: printing.id })).status, "terminating");
        const ended = await waiting;
        assert.deepEqual([ended.status, ended.signal], ["terminated", "SIGTERM"]);
        assert.ok(!support.isAlive(printing.pid));
        const runs = await second.ok("list_run_history", { limit: 10 });
        assert.deepEqual(
          runs.map((run) => [run.request_payload.detached, run.status, run.error_message]),
          [
            [true, "running", null],
            [false, "terminated", null],
          ],
        );
        await second.ok("shutdown", {});
        await second.exited;
        assert.ok(support.isAlive(detached.pid), "the clean stop ended the detached process");
      } finally {
        for (const pid of [printing.pid, detached.pid]) {
          try {
            process.kill(pid, "SIGKILL");
          } catch {}
        }
        first.child.kill("SIGKILL");
        second.child.kill("SIGKILL");
        support.removeTree(home);
      }
    });
  }
});

describe("process ledgers", () => {
  it("never acts on a forged entry, and starts past a directory, an oversized or a malformed ledger", async () => {
    const home = tempHome();
    // A process this daemon never started, in its own group, named with its true start time.
    const bystander = spawn("sleep", ["300"], { detached: true, stdio: "ignore" });
    const stat = fs.readFileSync(`/proc/${bystander.pid}/stat`, "utf8");
    const startTime = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19];
    const forged = { id: "proc-00000000-0000-4000-8000-000000000000", pid: bystander.pid, pgid: bystander.pid, startTime, detached: false };
    fs.writeFileSync(path.join(home, "processes.999999.json"), JSON.stringify({ daemon: { pid: 999999, startTime: "1" }, processes: [forged] }));
    fs.mkdirSync(path.join(home, "processes.999998.json"));
    fs.writeFileSync(path.join(home, "processes.999997.json"), Buffer.alloc(8 * 1024 * 1024, 0x20));
    fs.writeFileSync(path.join(home, "processes.999996.json"), "{ not json");
    const daemon = await support.startDaemon({ home });
    try {
      // The ledgers are read before the daemon publishes its port; it runs as usual.
      assert.deepEqual(await daemon.ok("list_processes", {}), []);
      assert.equal((await daemon.ok("run_local_command", { command: "true" })).status, "completed");
      assert.ok(support.isAlive(bystander.pid), "a process named in a forged ledger was signalled");
    } finally {
      bystander.kill("SIGKILL");
      await daemon.stop();
    }
  });
});

describe("writeFileAtomic", () => {
  it("replaces the file whole, owner-only, leaving no temporary file", () => {
    const dir = tempHome();
    const file = path.join(dir, "nested", "runtime.json");
    writeFileAtomic(file, "first");
    writeFileAtomic(file, "second");
    assert.equal(fs.readFileSync(file, "utf8"), "second");
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.deepEqual(fs.readdirSync(path.dirname(file)), ["runtime.json"]);
  });
});

describe("tokenMatches", () => {
  it("never accepts an empty token", () => {
    assert.equal(tokenMatches("secret", "secret"), true);
    assert.equal(tokenMatches("secret", "secreT"), false);
    assert.equal(tokenMatches("secret", ""), false);
    assert.equal(tokenMatches("", ""), false);
    assert.equal(tokenMatches("secret", undefined), false);
    assert.equal(tokenMatches("secret", ["secret"]), false);
  });
});
