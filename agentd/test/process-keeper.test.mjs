// The process keeper (agentd/keeper, built by CMake) with real programs, and the reader of what it
// writes (lib/process-log.mjs).
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import { keeperAlive, keeperProgram, processAlive, readExit, readSlice, readState, readTail, removeEndedLogs } from "../lib/process-log.mjs";
import { launchKeeper } from "../lib/keeper-launch.mjs";
import { processesNaming, removeTree, until } from "./support.mjs";

const keeper = keeperProgram();
assert.ok(keeper, "the process keeper is built (cmake --build --preset ci)");
const WAIT_MS = 20000;

const wait = (check, what) => until(check, what, WAIT_MS);

// Starts a keeper as the daemon does; resolves with its answer.
async function startKeeper(t, program, args, { cap = null, cwd = null, env = process.env, logDir = null } = {}) {
  logDir ??= fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-keeper-"));
  const launched = await launchKeeper({ logDir, cwd: cwd ?? logDir, program, args, env, cap, keeperPath: keeper });
  const guardExit = new Promise((resolve) => {
    if (launched.keeper.exitCode !== null || launched.keeper.signalCode !== null)
      resolve({ code: launched.keeper.exitCode, signal: launched.keeper.signalCode });
    else launched.keeper.once("exit", (code, signal) => resolve({ code, signal }));
  });
  const info = launched.error
    ? { error: launched.error }
    : { pid: launched.pid, pgid: launched.pgid, startTime: launched.startTime, keeper: launched.keeperPid, guard: launched.guardPid };
  t.after(() => {
    for (const pid of [info.pid && -info.pid, info.keeper, info.guard]) {
      try {
        if (pid) process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    removeTree(logDir);
  });
  return { guardExit, info, logDir, secret: launched.secret };
}

// The keeper's answer to a start with `input` on its stdin in place of the secret.
async function answerTo(t, input) {
  const logDir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-keeper-"));
  t.after(() => removeTree(logDir));
  const child = spawn(keeper, [logDir, logDir, "--", "true"], { stdio: ["pipe", "pipe", "ignore"] });
  // "close", not "exit": the answer may still be in the pipe when the exit is seen.
  const exited = new Promise((resolve) => child.once("close", resolve));
  child.stdin.on("error", () => {}); // the keeper may stop reading early
  child.stdin.end(input);
  let text = "";
  child.stdout.on("data", (chunk) => (text += chunk));
  const code = await exited;
  return { code, answer: JSON.parse(text) };
}

const state = (run) => readState(run.logDir, run.secret);
const exitOf = (run) => readExit(run.logDir, { secret: run.secret, pid: run.info.pid, startTime: run.info.startTime });
const all = (run, stream = "combined") => readSlice(run.logDir, stream, 0, 1 << 26).text;
const done = (run) => wait(() => state(run)?.phase === "done", "the keeper's final record");

describe("process keeper", () => {
  it("records how a program ended, its output by stream, and fails to start with the spawn error", async (t) => {
    const cases = [
      { name: "exit code", args: ["-c", "echo out; echo err >&2; exit 3"], exit: { code: 3, signal: null }, stdout: "out\n", stderr: "err\n" },
      { name: "signal", args: ["-c", "echo bye; kill -TERM $$"], exit: { code: null, signal: "SIGTERM" }, stdout: "bye\n", stderr: "" },
      {
        name: "environment",
        args: ["-c", 'echo "$KEEPER_TEST_VALUE"'],
        env: { ...process.env, KEEPER_TEST_VALUE: "passed on" },
        exit: { code: 0, signal: null },
        stdout: "passed on\n",
        stderr: "",
      },
      // More than a pipe holds, so that some is still in it when the program ends.
      {
        name: "output ahead of its end",
        program: "seq",
        args: ["1", "30000"],
        exit: { code: 0, signal: null },
        stdout: Array.from({ length: 30000 }, (_, i) => `${i + 1}\n`).join(""),
        stderr: "",
      },
      // The program holds no descriptor of the keeper's.
      { name: "descriptors", args: ["-c", "ls /proc/$$/fd"], exit: { code: 0, signal: null }, stdout: "0\n1\n2\n", stderr: "" },
      { name: "missing program", program: "/nonexistent/program", error: "spawn /nonexistent/program ENOENT" },
      { name: "missing folder", cwd: "/nonexistent/folder", error: "spawn sh ENOENT" },
    ];
    for (const c of cases) {
      const run = await startKeeper(t, c.program ?? "sh", c.args ?? ["-c", "true"], { cwd: c.cwd, env: c.env });
      if (c.error) {
        assert.deepEqual(run.info, { error: c.error }, c.name);
        assert.notEqual((await run.guardExit).code, 0, c.name);
        continue;
      }
      assert.equal(run.info.pgid, run.info.pid, c.name);
      // Once the end is recorded, all the program wrote is in the log.
      const exit = await wait(() => exitOf(run), "the program's end");
      assert.equal(all(run, "stdout"), c.stdout, c.name);
      assert.equal(all(run, "stderr"), c.stderr, c.name);
      assert.deepEqual({ code: exit.code, signal: exit.signal }, c.exit, c.name);
      await done(run);
      assert.deepEqual((await run.guardExit).code, 0, c.name);
      assert.equal(state(run).sizes.combined, Buffer.byteLength(c.stdout + c.stderr), c.name);
      assert.deepEqual(state(run).exit, exit, c.name);
      assert.match(state(run).lastOutputAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/, c.name);
    }
    // An error of control characters, six times as long escaped, is cut short in whole records.
    const odd = "\u0001".repeat(400);
    const failed = await startKeeper(t, odd, []);
    const said = failed.info.error ?? "";
    assert.ok(said.length > 50 && `spawn ${odd} ENOENT`.startsWith(said), JSON.stringify(said));
    const recorded = await wait(() => state(failed), "the failed start's record");
    assert.ok(recorded.error.length > 50 && `spawn ${odd} ENOENT`.startsWith(recorded.error), JSON.stringify(recorded.error));
    for (const input of ["", "too short\n", `${"not hex ".repeat(8)}\n`, `${"a".repeat(200)}\n`]) {
      assert.deepEqual(await answerTo(t, input), { code: 2, answer: { error: "the process keeper got no secret" } }, JSON.stringify(input));
    }
  });

  // The background child ends on its own, or is stopped through the group its exited leader left.
  for (const ending of ["ends", "is stopped"]) {
    it(`records the exit at once and keeps logging a background child until it ${ending}`, async (t) => {
      const run = await startKeeper(t, "bash", ["-c", 'echo started; (while [ ! -e go ]; do sleep 0.02; done; echo "late line"; touch done) & exit 0']);
      const exit = await wait(() => exitOf(run), "the direct child's exit");
      assert.equal(exit.code, 0);
      assert.equal(state(run).phase, "group");
      assert.ok(keeperAlive(run.logDir, run.secret));
      process.kill(-run.info.pid, 0); // the group still has a member
      if (ending === "ends") fs.writeFileSync(path.join(run.logDir, "go"), "");
      else process.kill(-run.info.pid, "SIGKILL");
      await done(run);
      assert.equal(all(run), ending === "ends" ? "started\nlate line\n" : "started\n");
      assert.equal(fs.existsSync(path.join(run.logDir, "done")), ending === "ends");
      const final = state(run);
      assert.deepEqual(final.exit, exit);
      assert.ok(final.doneAt >= exit.endedAt);
      assert.equal((await run.guardExit).code, 0);
      assert.equal(keeperAlive(run.logDir, run.secret), false);
    });
  }

  it("leaves the keepers out of the group: a program that ignores TERM is ended by KILL and the end recorded", async (t) => {
    const run = await startKeeper(t, "bash", ["-c", "trap 'echo got TERM' TERM; echo ready; while :; do sleep 0.02; done"]);
    await wait(() => all(run).includes("ready"), "the program to run");
    process.kill(-run.info.pid, "SIGTERM");
    await wait(() => all(run).includes("got TERM"), "the TERM to arrive");
    assert.equal(exitOf(run), null);
    assert.ok(processAlive(run.info.pid, run.info.startTime));
    process.kill(-run.info.pid, "SIGKILL");
    const exit = await wait(() => exitOf(run), "the exit after KILL");
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: null, signal: "SIGKILL" });
    await done(run);
  });

  it("caps a flood: the oldest output goes first, offsets stay absolute, the cut is told, the disk use holds", async (t) => {
    const cap = 64 * 1024;
    const run = await startKeeper(t, "seq", ["1", "200000"], { cap });
    await done(run);
    const expected = Buffer.from(Array.from({ length: 200000 }, (_, i) => `${i + 1}\n`).join(""));
    const { sizes, first, dropped } = state(run);
    assert.equal(sizes.combined, expected.length);
    assert.equal(sizes.stdout, expected.length);
    assert.ok(first.combined >= expected.length - cap && first.combined < expected.length - cap / 2, `kept from ${first.combined}`);
    assert.deepEqual(dropped, first);
    const disk = fs.readdirSync(run.logDir).reduce((sum, name) => sum + fs.statSync(path.join(run.logDir, name)).size, 0);
    assert.ok(disk <= cap + 4096, `${disk} bytes on disk`);

    const kept = readSlice(run.logDir, "stdout", first.stdout, 1 << 24);
    assert.deepEqual(kept.bytes, expected.subarray(first.stdout));
    assert.equal(kept.cut, 0);
    const fromStart = readSlice(run.logDir, "combined", 0, 100);
    assert.equal(fromStart.cut, first.combined);
    assert.equal(fromStart.offset, first.combined);
    assert.ok(fromStart.text.startsWith(`[${first.combined} bytes of earlier output were dropped]\n`));
    const tail = readTail(run.logDir, "combined", 14);
    assert.equal(tail.text, "199999\n200000\n");
    assert.equal(tail.nextOffset, expected.length);
    assert.equal(tail.hasMore, false);
  });

  it("reads each stream back by cursor across segments, whole characters only", async (t) => {
    const run = await startKeeper(t, "bash", ["-c", 'for i in $(seq 1 6000); do echo "out é$i"; echo "err ü€$i" >&2; done'], { cap: 1 << 20 });
    await done(run);
    const lines = (prefix) => Array.from({ length: 6000 }, (_, i) => `${prefix}${i + 1}\n`).join("");
    const expected = { stdout: lines("out é"), stderr: lines("err ü€") };
    // 170 KB in 64 KiB segments (more than a segment and a read of 64 KiB, as by default), nothing dropped
    assert.ok(fs.readdirSync(run.logDir).filter((name) => name.startsWith("out-")).length > 1, "more than one segment");
    assert.equal(state(run).first.combined, 0);
    for (const stream of ["stdout", "stderr", "combined"]) {
      let offset = 0;
      let text = "";
      const bytes = [];
      for (;;) {
        const piece = readSlice(run.logDir, stream, offset, 127);
        assert.ok(piece.bytes.length > 0 || !piece.hasMore, `${stream} moves on at ${offset}`);
        bytes.push(piece.bytes);
        text += piece.text;
        offset = piece.nextOffset;
        if (!piece.hasMore) break;
      }
      assert.deepEqual(Buffer.concat(bytes), readSlice(run.logDir, stream, 0, 1 << 24).bytes, stream);
      assert.ok(!text.includes("\ufffd"), `${stream} read in whole characters`);
      if (stream !== "combined") assert.equal(text, expected[stream]);
      else assert.equal(Buffer.byteLength(text), Buffer.byteLength(expected.stdout + expected.stderr));
    }
  });

  // Killing either keeper process with kill -9 neither ends nor hides the program.
  for (const [victim, printing] of [
    ["keeper", true],
    ["keeper", false],
    ["guard", true],
  ]) {
    it(`keeps the program running, logged and stoppable when the ${victim} is killed ${printing ? "while it prints" : "while it is silent"}`, async (t) => {
      const script = printing
        ? 'i=0; while [ ! -e go ]; do i=$((i+1)); echo "line $i"; sleep 0.01; done; echo after; exit 4'
        : "echo ready; while [ ! -e go ]; do sleep 0.02; done; echo after; exit 4";
      const run = await startKeeper(t, "bash", ["-c", script]);
      await wait(() => all(run).includes(printing ? "line 3\n" : "ready"), "the first output");
      process.kill(run.info[victim], "SIGKILL");
      if (victim === "keeper") await wait(() => state(run)?.keepers.length === 1, "the guard to take over");
      if (victim === "keeper") assert.ok(state(run).lastOutputAt, "the last output's time is picked up with the log");
      else assert.equal((await run.guardExit).signal, "SIGKILL");
      const before = state(run).sizes.combined;
      if (printing) await wait(() => state(run).sizes.combined > before + 100, "more output after the kill");
      assert.ok(processAlive(run.info.pid, run.info.startTime));
      assert.equal(exitOf(run), null);
      assert.ok(keeperAlive(run.logDir, run.secret));
      fs.writeFileSync(path.join(run.logDir, "go"), "");
      const exit = await wait(() => exitOf(run), "the program's end");
      assert.equal(exit.code, 4);
      await done(run);
      const text = all(run);
      assert.ok(text.endsWith("after\n"), text.slice(-100));
      if (printing) {
        // Whole lines in order; a chunk the killed keeper had read but not yet written is the most lost.
        const lines = text.split("\n").slice(0, -2);
        assert.ok(
          lines.every((line) => /^line [0-9]+$/.test(line)),
          "no torn line",
        );
        const numbers = lines.map((line) => Number(line.slice(5)));
        assert.ok(
          numbers.every((n, i) => i === 0 || n > numbers[i - 1]),
          "in order",
        );
      }
    });
  }

  it("believes no exit record but the keeper's, and none while the process runs", async (t) => {
    const run = await startKeeper(t, "bash", ["-c", "echo ready; while [ ! -e go ]; do sleep 0.02; done; exit 5"]);
    await wait(() => all(run).includes("ready"), "the program to run");
    const { pid, startTime } = run.info;
    const body = `{"v":1,"pid":${pid},"start_time":"${startTime}","code":0,"signal":null,"error":null,"ended_at":"2000-01-01T00:00:00.000Z"`;
    const signedWith = (secret) => `${body},"mac":"${crypto.createHmac("sha256", secret).update(body).digest("hex")}"}\n`;
    for (const forged of [`${body}}\n`, signedWith(crypto.randomBytes(32).toString("hex")), signedWith(run.secret)]) {
      fs.writeFileSync(path.join(run.logDir, "exit.json"), forged);
      assert.equal(exitOf(run), null, forged);
    }
    // The last one could pass once the process ended: it holds the secret, which only the keeper has.
    fs.rmSync(path.join(run.logDir, "exit.json"));
    fs.writeFileSync(path.join(run.logDir, "state.json"), `{"v":1,"phase":"done"}`);
    // A file named like a segment that is none is passed over.
    fs.writeFileSync(path.join(run.logDir, "out-00000000.log"), "garbage ".repeat(100));
    assert.equal(readTail(run.logDir, "combined", 100).text, "ready\n");
    assert.notEqual(state(run)?.phase, "done");
    fs.writeFileSync(path.join(run.logDir, "go"), "");
    assert.equal((await wait(() => exitOf(run), "the real end")).code, 5);
    await done(run);
  });

  it("reads no record and no output from what is not a regular file, without waiting on it", (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-keeper-fifos-"));
    t.after(() => removeTree(dir));
    for (const name of ["state.json", "exit.json", "out-00000001.log"]) execFileSync("mkfifo", [path.join(dir, name)]);
    fs.symlinkSync("/etc/hostname", path.join(dir, "out-00000002.log"));
    const secret = crypto.randomBytes(32).toString("hex");
    assert.equal(readState(dir, secret), null);
    assert.equal(readExit(dir, { secret, pid: 2, startTime: "1" }), null);
    assert.equal(readSlice(dir, "combined", 0, 100).text, "");
    assert.equal(readTail(dir, "stdout", 100).totalBytes, 0);
  });

  it("removes the logs of ended processes only, once they are old", async (t) => {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-keeper-logs-"));
    t.after(() => removeTree(root));
    const dir = (name) => {
      fs.mkdirSync(path.join(root, name));
      return path.join(root, name);
    };
    const id = () => `proc-${crypto.randomUUID()}`;
    const [ended, running, kept, young] = [id(), id(), id(), id()];
    const endedRun = await startKeeper(t, "true", [], { logDir: dir(ended) });
    await done(endedRun);
    await startKeeper(t, "sleep", ["600"], { logDir: dir(running) });
    dir(kept);
    dir(young);
    dir("not-a-process");
    const old = new Date(Date.now() - 3 * 86400000);
    for (const name of [ended, running, kept, "not-a-process"]) {
      for (const entry of fs.readdirSync(path.join(root, name))) fs.utimesSync(path.join(root, name, entry), old, old);
      fs.utimesSync(path.join(root, name), old, old);
    }
    const removed = removeEndedLogs(root, { olderThanMs: 86400000, keep: new Set([kept]) });
    assert.deepEqual(removed, [ended]);
    assert.deepEqual(fs.readdirSync(root).sort(), [kept, "not-a-process", running, young].sort());
  });

  // A keeper stand-in that starts its program in a group of its own, signs a record naming it, starts
  // a child in its own group, and then never answers.
  const SILENT_KEEPER = `#!${process.execPath}
const { spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const [logDir] = process.argv.slice(2);
let secret = "";
process.stdin.on("data", (chunk) => {
  secret += chunk;
  if (!secret.includes("\\n")) return;
  secret = secret.trim();
  const program = spawn("sleep", ["613"], { detached: true, stdio: "ignore" });
  const own = spawn("sleep", ["614"], { stdio: "ignore" });
  const start = fs.readFileSync("/proc/" + program.pid + "/stat", "utf8").split(") ")[1].split(" ")[19];
  const sizes = { stdout: 0, stderr: 0, combined: 0 };
  const body = JSON.stringify({ v: 1, phase: "running", pid: program.pid, start_time: start, keepers: [], sizes, first: sizes,
    lost: 0, last_output_at: null, exit: null, error: null, done_at: null }).slice(0, -1);
  const mac = crypto.createHmac("sha256", secret).update(body).digest("hex");
  fs.writeFileSync(logDir + "/state.json", body + ',"mac":"' + mac + '"}');
  fs.writeFileSync(logDir + "/pids", JSON.stringify([process.pid, program.pid, own.pid]));
});
setInterval(() => {}, 1000);
`;

  it("ends a keeper that does not answer with its group, and the program it started", async (t) => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-silent-"));
    const logDir = path.join(dir, "log");
    fs.mkdirSync(logDir);
    const silent = path.join(dir, "larkspan-process-keeper");
    fs.writeFileSync(silent, SILENT_KEEPER, { mode: 0o755 });
    let pids = [];
    t.after(() => {
      for (const pid of pids) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // gone, as it should be
        }
      }
      removeTree(dir);
    });
    // Long enough for the stand-in (a Node.js start, some 50 ms when idle) to have written its record on
    // a machine whose cores are all busy.
    const launched = await launchKeeper({ logDir, cwd: dir, program: "true", keeperPath: silent, answerWaitMs: 10000 });
    assert.equal(launched.error, "the process keeper did not answer in time");
    pids = JSON.parse(fs.readFileSync(path.join(logDir, "pids"), "utf8"));
    const running = () =>
      pids.filter((pid) => {
        try {
          return !/^[^)]*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
        } catch {
          return false;
        }
      });
    await wait(() => running().length === 0, "the keeper, its child and its program to end");
  });

  // Its record is what lets a program be followed without its keepers: a keeper that cannot write it
  // (a fifo in its place) starts nothing.
  it("starts no program when it cannot write its record", async (t) => {
    const logDir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-keeper-"));
    execFileSync("mkfifo", [path.join(logDir, "state.json")]);
    const run = await startKeeper(t, "sh", ["-c", 'echo ran > "$0/ran"', logDir], { logDir });
    assert.deepEqual(run.info, { error: "the process keeper could not write its record" });
    assert.equal((await run.guardExit).code, 1);
    assert.equal(fs.existsSync(path.join(logDir, "ran")), false);
  });

  // Both keepers killed at once, at moments spread over the start (before the program's fork, between
  // it and the record, between the record and the answer, after the answer): the program has run only
  // when the record or the answer names it, and nothing of the start runs on that they do not name.
  it("gives a true answer whenever both keepers are killed during the start", async (t) => {
    const spin = (ns) => {
      const end = process.hrtime.bigint() + BigInt(Math.round(ns));
      while (process.hrtime.bigint() < end);
    };
    // This thread's children (it spawns the guards), read at once: a walk of /proc would take longer
    // than a start.
    const children = () => new Set(fs.readFileSync(`/proc/self/task/${process.pid}/children`, "utf8").split(" ").filter(Boolean).map(Number));
    const folder = () => {
      const logDir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-moment-"));
      t.after(() => removeTree(logDir));
      return logDir;
    };
    // How long an undisturbed start takes here and now.
    const timed = async () => {
      const begun = process.hrtime.bigint();
      const launched = await launchKeeper({ logDir: folder(), cwd: os.tmpdir(), program: "true", keeperPath: keeper });
      assert.equal(launched.error, undefined);
      return Number(process.hrtime.bigint() - begun);
    };
    const times = [];
    for (let i = 0; i < 5; i += 1) times.push(await timed());
    const took = times.sort((a, b) => a - b)[2];
    const seen = { "no record": 0, "recorded, not answered": 0, answered: 0 };
    const ROUNDS = 48;
    for (let round = 0; round < ROUNDS; round += 1) {
      const what = `round ${round}`;
      const logDir = folder();
      const ran = path.join(logDir, "ran");
      // The shell names the folder, as the keepers and a child not yet past its fork do.
      const args = ["-c", 'echo $$ > "$0/ran"; while :; do sleep 1; done', logDir];
      const before = children();
      const launching = launchKeeper({ logDir, cwd: logDir, program: "sh", args, keeperPath: keeper });
      // The guard was spawned and given the secret before launchKeeper returned; this thread then holds
      // still (no answer is read meanwhile) until the moment of the kill, up to past the usual answer.
      const [guard, ...more] = [...children()].filter((pid) => !before.has(pid));
      assert.ok(guard && more.length === 0, what);
      spin((took * 1.5 * round) / ROUNDS);
      process.kill(-guard, "SIGKILL");
      const launched = await launching;
      const named = launched.error ? null : launched.pid;
      try {
        seen[launched.error ? "no record" : launched.unanswered ? "recorded, not answered" : "answered"] += 1;
        const record = readState(logDir, launched.secret);
        // Whatever of this start still runs is the program named, and no other.
        await wait(() => processesNaming(logDir).every((pid) => pid === named), `${what}: the end of all but the program named`);
        if (launched.error) {
          assert.equal(launched.error, "the process keeper ended before the process started", what);
          assert.equal(record?.pid ?? null, null, what);
          assert.equal(fs.existsSync(ran), false, `${what}: the program ran unnamed`);
          continue;
        }
        assert.deepEqual([record.pid, record.startTime], [launched.pid, launched.startTime], what);
        // Named, it is the program, or a child killed before it was let run, which ends at once.
        const ranAs = () => (fs.existsSync(ran) ? fs.readFileSync(ran, "utf8").trim() : "");
        await wait(() => ranAs() !== "" || !processAlive(launched.pid, launched.startTime), `${what}: the program's run or end`);
        if (ranAs() !== "") assert.equal(ranAs(), String(launched.pid), what);
      } finally {
        // The program, and on a failure whatever else of the start runs on.
        for (const pid of [-named, ...processesNaming(logDir)]) {
          try {
            if (pid) process.kill(pid, "SIGKILL");
          } catch {
            // ended
          }
        }
        await wait(() => processesNaming(logDir).length === 0, `${what}: the end of the program`);
      }
    }
    t.diagnostic(`a start takes ${Math.round(took / 1000)} µs; ${JSON.stringify(seen)}`);
  });
});
