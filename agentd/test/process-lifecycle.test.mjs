// Managed processes through the real daemon's RPC, past their direct child's end: what they leave
// running is read, listed and stopped; what is over is removed; a replaced daemon answers its callers.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { describe, it } from "node:test";
import { keeperProgram } from "../lib/process-log.mjs";
import * as support from "./support.mjs";

const readPid = (file) => {
  try {
    const pid = Number(fs.readFileSync(file, "utf8").trim());
    return Number.isInteger(pid) && pid > 1 ? pid : null;
  } catch {
    return null;
  }
};

// The entries of a daemon's ledger whose start was answered (a start is written down before).
const answered = (ledger) => JSON.parse(fs.readFileSync(ledger, "utf8")).processes.filter((entry) => !entry.pending);

// Every process whose command line names `text` (the keepers name their log folder).
const { processesNaming } = support;

describe("a process past its direct child's end", () => {
  for (const detached of [false, true]) {
    it(`reads what a ${detached ? "detached" : "followed"} process's background child writes after the shell exited`, async () => {
      const daemon = await support.startDaemon();
      const work = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-late-"));
      try {
        const started = await daemon.ok("start_process", {
          command: "bash",
          args: ["-c", 'echo started; (sleep 2; echo "late line"; touch done) & exit 0'],
          cwd: work,
          detached,
        });
        const ended = await daemon.ok("wait_process", { processId: started.id });
        assert.deepEqual([ended.status, ended.exit_code], ["completed", 0]);
        // The shell is gone, its background child is not: the record says so, and the log goes on.
        const before = await daemon.ok("get_process", { processId: started.id });
        if (!fs.existsSync(path.join(work, "done"))) assert.equal(before.group_running, true);
        const late = await support.until(async () => {
          const piece = await daemon.ok("read_process_log", { processId: started.id, offset: 0 });
          return piece.content.includes("late line") && piece;
        }, "the late line");
        assert.equal(late.content, "started\nlate line\n");
        assert.equal(late.status, "completed");
        // Once the background child is gone the log is whole and nothing runs.
        await support.until(
          async () => !(await daemon.ok("poll_process_output", { processId: started.id, cursor: late.next_offset })).has_more,
          "the log's end",
        );
        const after = await support.until(async () => {
          const r = await daemon.ok("get_process", { processId: started.id });
          return !r.group_running && r;
        }, "the group's end");
        assert.equal(after.combined_output, "started\nlate line\n");
        assert.ok(fs.existsSync(path.join(work, "done")));
      } finally {
        await daemon.stop();
        support.removeTree(work);
      }
    });
  }

  it("stops the whole group, before and after the direct child's end", async () => {
    const daemon = await support.startDaemon();
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-group-"));
    try {
      const cases = [
        // The shell has ended; only what it left behind runs.
        { name: "after", script: "sleep 612 & echo $! > after.pid; exit 0", status: "completed" },
        // The shell still waits for it.
        { name: "before", script: "sleep 612 & echo $! > before.pid; wait", status: "terminated" },
      ];
      for (const { name, script, status } of cases) {
        const started = await daemon.ok("start_process", { command: "bash", args: ["-c", script], cwd: work });
        const sleeper = await support.until(() => readPid(path.join(work, `${name}.pid`)), `${name}: the sleep's pid`);
        if (name === "after") {
          await daemon.ok("wait_process", { processId: started.id });
          await support.until(async () => (await daemon.ok("get_process", { processId: started.id })).group_running, `${name}: the group still running`);
        }
        const stopped = await daemon.ok("stop_process", { processId: started.id });
        await support.until(() => !support.isAlive(sleeper), `${name}: the sleep ${sleeper} to end`);
        const ended = await daemon.ok("wait_process", { processId: started.id });
        assert.equal(ended.status, status, name);
        if (name === "after") assert.equal(stopped.status, "completed", "a stop after the end leaves the end as it was");
        await support.until(async () => !(await daemon.ok("get_process", { processId: started.id })).group_running, `${name}: the group's end`);
      }
    } finally {
      await daemon.stop();
      support.removeTree(work);
    }
  });
});

describe("ended processes", () => {
  it("leave nothing behind once they are over for the removal age", async () => {
    const daemon = await support.startDaemon({ env: { LARKSPAN_PROCESS_LOG_KEEP_MS: "300" } });
    const logs = path.join(daemon.home, "logs", "processes");
    try {
      const runs = [];
      for (let i = 0; i < 50; i += 1) {
        const args = ["-c", i % 2 ? `echo run ${i}` : `echo run ${i}; (sleep 0.3; echo late ${i}) & exit 3`];
        runs.push(daemon.ok("run_local_command", { command: "bash", args }));
        if (runs.length % 10 === 0) await Promise.all(runs.slice(-10));
      }
      const results = await Promise.all(runs);
      // One that never starts goes the same way.
      const missing = await daemon.ok("run_local_command", { command: "larkspan-no-such-program" });
      assert.deepEqual([missing.status, missing.error_message], ["failed", "spawn larkspan-no-such-program ENOENT"]);
      assert.deepEqual(
        results.map((r, i) => [i, r.status, r.error_message]).filter(([i, s]) => s !== (i % 2 ? "completed" : "failed")),
        [],
      );
      await support.until(async () => (await daemon.ok("list_processes", {})).length === 0, "the list to empty", 30000);
      assert.deepEqual(fs.readdirSync(logs), []);
      assert.deepEqual(processesNaming(daemon.home), [], "a keeper or its child still runs");
      const ledger = JSON.parse(fs.readFileSync(path.join(daemon.home, `processes.${daemon.child.pid}.json`), "utf8"));
      assert.deepEqual(ledger.processes, []);
      // The run history keeps them.
      assert.equal((await daemon.ok("list_run_history", { limit: 100 })).length, 51);
    } finally {
      await daemon.stop();
    }
  });
});

describe("a daemon replaced while calls wait on it", () => {
  it("answers a pending wait and a pending run with where their process went, and leaves", async () => {
    const first = await support.startDaemon();
    const { home } = first;
    const started = await first.ok("start_process", { command: "sleep", args: ["300"] });
    const waiting = first.rpc("wait_process", { processId: started.id });
    const running = first.rpc("run_local_command", { command: "sleep", args: ["301"] });
    const ledger = path.join(home, `processes.${first.child.pid}.json`);
    await support.until(() => answered(ledger).length === 2, "both processes in the ledger");
    first.child.kill("SIGSTOP");
    const second = await support.startDaemon({ home });
    try {
      const listed = await second.ok("list_processes", {});
      assert.equal(listed.length, 2);
      first.child.kill("SIGCONT");
      const [waited, ran] = await Promise.all([waiting, running]);
      assert.deepEqual(waited, { ok: false, error: `daemon_replaced:${started.id} is followed by the daemon that replaced this one` });
      const other = listed.find((p) => p.id !== started.id);
      assert.deepEqual(ran, { ok: false, error: `daemon_replaced:${other.id} is followed by the daemon that replaced this one` });
      assert.equal(await first.exited, 0);
      // The one that follows them now answers the same wait.
      const stopping = second.ok("wait_process", { processId: other.id });
      await second.ok("stop_process", { processId: other.id });
      assert.equal((await stopping).status, "terminated");
      await second.ok("stop_process", { processId: started.id });
    } finally {
      first.child.kill("SIGKILL");
      await second.stop();
    }
  });

  it("stays, once replaced, until a start under way has its answer, and hands that process over", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-slow-start-"));
    // The real keeper, started once the test lets it.
    const gate = path.join(dir, "larkspan-process-keeper");
    fs.writeFileSync(gate, `#!/bin/sh\n: > "${dir}/waiting"\nuntil [ -e "${dir}/go" ]; do sleep 0.02; done\nexec "$REAL_KEEPER" "$@"\n`, { mode: 0o755 });
    const first = await support.startDaemon({ env: { LARKSPAN_PROCESS_KEEPER: gate, REAL_KEEPER: keeperProgram() } });
    const { home } = first;
    let second = null;
    try {
      const starting = first.rpc("start_process", { command: "sleep", args: ["302"] });
      starting.catch(() => {}); // a failed check ends the daemon under it
      await support.until(() => fs.existsSync(path.join(dir, "waiting")), "the start under way");
      second = await support.startDaemon({ home });
      // Replaced: it no longer listens.
      await support.until(
        () =>
          first.rpc("list_processes", {}).then(
            () => false,
            () => true,
          ),
        "the first daemon to stop listening",
      );
      // Past the time it gives its calls before it leaves, it is still there for its start.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assert.equal(first.child.exitCode, null, "the first daemon left with a start under way");
      fs.writeFileSync(path.join(dir, "go"), "");
      const started = await starting;
      assert.equal(started.ok, true, started.error);
      assert.equal(started.result.status, "running");
      assert.equal(await first.exited, 0);
      const listed = await support.until(
        async () => (await second.ok("list_processes", {})).find((p) => p.id === started.result.id),
        "the successor to list it",
      );
      assert.deepEqual([listed.status, listed.pid], ["running", started.result.pid]);
      const waiting = second.ok("wait_process", { processId: listed.id });
      await second.ok("stop_process", { processId: listed.id });
      assert.equal((await waiting).status, "terminated");
    } finally {
      first.child.kill("SIGKILL");
      await second?.stop();
      for (const pid of processesNaming(dir)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // ended meanwhile
        }
      }
      support.removeTree(dir);
    }
  });

  it("answers a run whose process ended while it was stopped with that end, and the next daemon tells the same", async () => {
    const first = await support.startDaemon();
    const { home } = first;
    const work = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-stalled-"));
    try {
      const running = first.rpc("run_local_command", { command: "bash", args: ["-c", "until [ -e go ]; do sleep 0.05; done; echo went; exit 4"], cwd: work });
      const ledger = path.join(home, `processes.${first.child.pid}.json`);
      const [entry] = await support.until(() => {
        const listed = answered(ledger);
        return listed.length === 1 && listed;
      }, "the run in the ledger");
      first.child.kill("SIGSTOP");
      // It ends while its daemon cannot see it; the next daemon finds its end in the keeper's record.
      fs.writeFileSync(path.join(work, "go"), "");
      await support.until(() => !support.isAlive(entry.pid), "the run's end");
      const second = await support.startDaemon({ home });
      try {
        const seen = await support.until(async () => {
          const [listed] = await second.ok("list_processes", {});
          return listed?.status === "failed" && listed;
        }, "the next daemon to list its end");
        assert.deepEqual([seen.id, seen.exit_code, seen.combined_output], [entry.id, 4, "went\n"]);
        first.child.kill("SIGCONT");
        const ran = await running;
        assert.equal(ran.ok, true, ran.error);
        assert.deepEqual([ran.result.status, ran.result.exit_code, ran.result.combined_output], ["failed", 4, "went\n"]);
        assert.equal(await first.exited, 0);
        const [run] = await second.ok("list_run_history", { limit: 10 });
        assert.deepEqual([run.status, run.error_message], ["failed", null]);
      } finally {
        await second.stop();
      }
    } finally {
      first.child.kill("SIGKILL");
      support.removeTree(work);
    }
  });
});

// Kills both keeper processes (the keeper and its guard) of the process logged in `logDir`, at once.
async function killKeepers(logDir) {
  const keepers = await support.until(() => {
    const found = processesNaming(logDir);
    return found.length === 2 && found;
  }, "both keeper processes");
  for (const pid of keepers) process.kill(pid, "SIGKILL");
  await support.until(() => keepers.every((pid) => !support.isAlive(pid)), "the keepers' end");
}

// A call answered or failed within `ms`: the test fails naming it rather than waiting on for ever.
const within = (promise, what, ms = 30000) => {
  let timer;
  return Promise.race([
    promise,
    new Promise((resolve, reject) => (timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms))),
  ]).finally(() => clearTimeout(timer));
};

describe("a process whose keepers were both killed", () => {
  it("is stopped, waited for and run to its end from the kernel's word, and listed ended", async () => {
    const daemon = await support.startDaemon();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-lost-keepers-"));
    // A program that ends, with code 0, when the test lets it: after its keepers are gone, whatever the
    // load (a timed program could end before them, and its end would be recorded).
    let n = 0;
    const untilLet = () => {
      const file = path.join(dir, `go-${(n += 1)}`);
      return { command: "sh", args: ["-c", 'while [ ! -e "$0" ]; do sleep 0.05; done', file], let: () => fs.writeFileSync(file, "") };
    };
    try {
      const cases = [
        // Stopped: the stop reaches the group without a keeper, and the wait ends with it.
        { name: "stop", stop: ["SIGTERM"], status: "terminated", signal: "SIGTERM", error: null },
        // Asked to stop before the keepers died, by a signal it ignores; then made to.
        { name: "stop under way", ignoreTerm: true, stopFirst: "SIGTERM", stop: ["SIGKILL"], status: "terminated", signal: "SIGKILL", error: null },
        // Its own end, which no keeper saw.
        { name: "own end", stop: [], status: "failed", signal: null, error: "how the process ended was lost with its keeper" },
      ];
      for (const c of cases) {
        const program = untilLet();
        const args = c.ignoreTerm ? ["-c", `trap '' TERM; ${program.args[1]}`, program.args[2]] : program.args;
        const started = await daemon.ok("start_process", { command: program.command, args });
        assert.equal(started.status, "running", c.name);
        const waiting = daemon.rpc("wait_process", { processId: started.id });
        if (c.stopFirst) assert.equal((await daemon.ok("stop_process", { processId: started.id, signal: c.stopFirst })).status, "terminating", c.name);
        await killKeepers(started.combined_path);
        // A wait with a deadline ends at it while the process still runs.
        const early = await within(daemon.ok("wait_process", { processId: started.id, timeoutMs: 50 }), `${c.name}: a wait of 50 ms`);
        assert.equal(early.status, c.stopFirst ? "terminating" : "running", c.name);
        for (const signal of c.stop) await daemon.ok("stop_process", { processId: started.id, signal });
        if (c.stop.length === 0) program.let();
        const waited = await within(waiting, `${c.name}: wait_process`);
        assert.equal(waited.ok, true, waited.error);
        assert.deepEqual([waited.result.status, waited.result.signal, waited.result.error_message], [c.status, c.signal, c.error], c.name);
        assert.equal(support.isAlive(started.pid), false, c.name);
        const listed = await daemon.ok("get_process", { processId: started.id });
        assert.deepEqual([listed.status, listed.group_running], [c.status, false], c.name);
        assert.ok(listed.ended_at, c.name);
      }
      // A one-shot run whose keepers die under it answers with its end. It is listed only once it runs.
      const program = untilLet();
      const running = daemon.rpc("run_local_command", { command: program.command, args: program.args });
      const proc = await support.until(
        async () => (await daemon.ok("list_processes", {})).find((p) => p.command === "sh" && p.args[2] === program.args[2]),
        "the run",
      );
      assert.equal(proc.status, "running");
      assert.equal(support.isAlive(proc.pid), true);
      await killKeepers(proc.combined_path);
      program.let();
      const ran = await within(running, "run_local_command");
      assert.equal(ran.ok, true, ran.error);
      assert.deepEqual(
        [ran.result.status, ran.result.process_id, ran.result.error_message],
        ["failed", proc.id, "how the process ended was lost with its keeper"],
      );
      const [run] = await daemon.ok("list_run_history", { limit: 1 });
      assert.equal(run.status, "failed");
    } finally {
      await daemon.stop();
      support.removeTree(dir);
    }
  });
});

// A keeper stand-in killed in the middle of a start, at a chosen moment: it reads the secret, starts the
// program ("sleep") and signs a record naming it when STAND_IN_RECORD is set, says so in "<dir>/mid",
// and is killed (by itself) once "<dir>/die" appears, without an answer.
const DYING_KEEPER = `#!${process.execPath}
const { spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const [logDir] = process.argv.slice(2);
const dir = process.env.STAND_IN_DIR;
const secret = fs.readFileSync(0, "utf8").trim();
let program = null;
if (process.env.STAND_IN_RECORD) {
  program = spawn("sleep", ["615"], { detached: true, stdio: "ignore" }).pid;
  const start = fs.readFileSync("/proc/" + program + "/stat", "utf8").split(") ")[1].split(" ")[19];
  const sizes = { stdout: 0, stderr: 0, combined: 0 };
  const body = JSON.stringify({ v: 1, phase: "running", pid: program, start_time: start, keepers: [], sizes, first: sizes,
    lost: 0, last_output_at: null, exit: null, error: null, done_at: null }).slice(0, -1);
  const mac = crypto.createHmac("sha256", secret).update(body).digest("hex");
  fs.writeFileSync(logDir + "/state.json", body + ',"mac":"' + mac + '"}');
}
fs.writeFileSync(dir + "/mid", JSON.stringify({ logDir, program }));
setInterval(() => fs.existsSync(dir + "/die") && process.kill(process.pid, "SIGKILL"), 20);
`;

describe("a start whose keeper is killed before it answers", () => {
  it("lists the process only once it is known, and answers the run with its true end", async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-dying-keeper-"));
    const standIn = path.join(dir, "larkspan-process-keeper");
    fs.writeFileSync(standIn, DYING_KEEPER, { mode: 0o755 });
    const cases = [
      // Killed before it started anything: the run never ran, and says so.
      { name: "before the program", record: false, status: "failed", error: "the process keeper ended before the process started" },
      // Killed once its record named the program: the program is followed to its end without a keeper.
      { name: "after the record", record: true, status: "failed", error: "how the process ended was lost with its keeper" },
    ];
    let program = null;
    try {
      for (const c of cases) {
        for (const file of ["mid", "die"]) fs.rmSync(path.join(dir, file), { force: true });
        const daemon = await support.startDaemon({ env: { LARKSPAN_PROCESS_KEEPER: standIn, STAND_IN_DIR: dir, STAND_IN_RECORD: c.record ? "1" : "" } });
        try {
          const running = daemon.rpc("run_local_command", { command: "sleep", args: ["615"] });
          running.catch(() => {}); // a failed check stops the daemon under it
          const mid = await support.until(
            () => fs.existsSync(path.join(dir, "mid")) && JSON.parse(fs.readFileSync(path.join(dir, "mid"), "utf8")),
            `${c.name}: the keeper mid-start`,
          );
          program = mid.program;
          // Not yet known: not listed, so never listed running and then said not to have started.
          assert.deepEqual(await daemon.ok("list_processes", {}), [], c.name);
          fs.writeFileSync(path.join(dir, "die"), "");
          if (c.record) {
            const listed = await support.until(async () => (await daemon.ok("list_processes", {}))[0], `${c.name}: the process listed`);
            assert.deepEqual([listed.status, listed.pid], ["running", program], c.name);
            // Its own end, which no keeper saw.
            process.kill(program, "SIGKILL");
          }
          const ran = await within(running, `${c.name}: run_local_command`);
          assert.equal(ran.ok, true, ran.error);
          assert.deepEqual([ran.result.status, ran.result.error_message], [c.status, c.error], c.name);
          const [listed] = await daemon.ok("list_processes", {});
          assert.deepEqual([listed.status, listed.error_message], [c.status, c.error], c.name);
        } finally {
          await daemon.stop();
        }
      }
    } finally {
      try {
        if (program) process.kill(program, "SIGKILL");
      } catch {
        // ended
      }
      support.removeTree(dir);
    }
  });
});

describe("a start among many large ledgers", () => {
  it("answers at once, reads them over several looks, says so in its log, and removes the dead daemons'", async () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-ledgers-"));
    // Ledgers near their size limit, each of a dead daemon, each entry naming a process that is gone.
    const LEDGERS = 40;
    const entry = (n) => ({
      id: `proc-${crypto.randomUUID()}`,
      pid: 4000000 + (n % 100000),
      pgid: 4000000 + (n % 100000),
      startTime: "12345",
      secret: "ab".repeat(32),
      runKind: "command",
      summary: `a process that ended long ago, number ${n}`,
      command: "sleep",
      args: ["1"],
      cwd: "/tmp",
      startedAt: new Date(0).toISOString(),
    });
    const perLedger = Math.floor((1000 * 1024) / JSON.stringify(entry(0)).length);
    const dead = 4190000;
    for (let i = 0; i < LEDGERS; i += 1) {
      const processes = Array.from({ length: perLedger }, (_, n) => entry(i * perLedger + n));
      fs.writeFileSync(path.join(home, `processes.${dead + i}.json`), JSON.stringify({ daemon: { pid: dead + i, startTime: "1" }, processes }), {
        mode: 0o600,
      });
    }
    const daemon = await support.startDaemon({ home });
    try {
      assert.deepEqual(await daemon.ok("list_processes", {}), []);
      await support.until(() => daemon.log().includes("every process ledger has been read"), "every ledger read", 120000);
      assert.match(daemon.log(), new RegExp(`read [0-9]+ of ${LEDGERS} process ledgers in this look`));
      assert.deepEqual(
        fs.readdirSync(home).filter((name) => /^processes\.[0-9]+\.json$/.test(name) && name !== `processes.${daemon.child.pid}.json`),
        [],
      );
    } finally {
      await daemon.stop();
    }
  });
});

// The real keeper behind a gate the test opens: it takes the secret the daemon sends, writes its pid to
// "at-keeper", and once "go" appears passes the secret on to the keeper it becomes: to none when
// "no-keeper" is there, and with the keeper's answer held back from the daemon when "hold-answer" is.
const GATED_KEEPER = `#!/bin/sh
read -r secret
echo $$ > "$GATE/at-keeper"
until [ -e "$GATE/go" ]; do sleep 0.02; done
[ -e "$GATE/no-keeper" ] && exit 0
if [ -e "$GATE/hold-answer" ]; then
  echo "$secret" | "$REAL_KEEPER" "$@" | { until [ -e "$GATE/never" ]; do sleep 0.02; done; }
  exit 0
fi
exec "$REAL_KEEPER" "$@" <<END
$secret
END
`;

// A keeper caught between its record and the program's exec, which the real one passes in an instant:
// the program is named in the signed record, but it is still the keeper's child, in the keeper's group,
// deaf to SIGTERM, waiting for "go" to lead its own group and exec.
const RECORDED_KEEPER = `#!${process.execPath}
const { spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const [logDir, cwd, , ...program] = process.argv.slice(2);
const gate = process.env.GATE;
const secret = fs.readFileSync(0, "utf8").trim();
const waiting = 'trap "" TERM; until [ -e "$0" ]; do sleep 0.02; done; trap - TERM; exec setsid "$@"';
const child = spawn("sh", ["-c", waiting, gate + "/go", ...program], { cwd, stdio: "ignore" }).pid;
const start = fs.readFileSync("/proc/" + child + "/stat", "utf8").split(") ")[1].split(" ")[19];
const sizes = { stdout: 0, stderr: 0, combined: 0 };
const body = JSON.stringify({ v: 1, phase: "running", pid: child, start_time: start, keepers: [], sizes, first: sizes,
  lost: 0, last_output_at: null, exit: null, error: null, done_at: null }).slice(0, -1);
const mac = crypto.createHmac("sha256", secret).update(body).digest("hex");
fs.writeFileSync(logDir + "/state.json", body + ',"mac":"' + mac + '"}');
fs.writeFileSync(gate + "/at-keeper", String(process.pid));
setInterval(() => {}, 1000);
`;

// The user's programs: each appends its pid to its mark file, then runs until stopped.
const PROGRAM = 'echo $$ >> "$0"; while :; do sleep 0.2; done';

// The programs running now whose mark file is under `work`, by their command line.
function programsUnder(work) {
  const found = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^[0-9]+$/.test(name)) continue;
    try {
      const argv = fs.readFileSync(`/proc/${name}/cmdline`, "utf8").split("\0");
      if (argv[0] === "sh" && argv[1] === "-c" && argv[2] === PROGRAM && argv[3]?.startsWith(work) && support.isAlive(Number(name))) found.push(Number(name));
    } catch {
      // gone meanwhile
    }
  }
  return found.sort((a, b) => a - b);
}

describe("a daemon killed during a start", () => {
  // Where the start was when the daemon died, as the gate and the program show it.
  const moments = [
    // Spawned, the keeper never came up: nothing ran.
    { name: "before the keeper", gate: ["no-keeper"], killAt: "at-keeper", runs: false },
    // The keeper comes up once its daemon is dead, with the secret in its stdin, and starts the program.
    { name: "keeper up", gate: [], killAt: "at-keeper", runs: true },
    // The program is named in the keeper's record, not yet exec'd: it goes on once the next daemon has it.
    { name: "record written, before the exec", keeper: "recorded", gate: [], killAt: "at-keeper", goOnceListed: true, runs: true },
    // The program runs; its answer never reached the daemon.
    { name: "program running, before the answer", gate: ["hold-answer"], openFirst: true, killAt: "mark", runs: true },
    // Answered: the daemon had it in its ledger.
    { name: "answered", gate: [], openFirst: true, killAt: "answer", runs: true },
  ];
  for (const detached of [true, false]) {
    it(`leaves every ${detached ? "detached" : "attached"} program listed by the next daemon or ended, and a second start adds exactly one listed copy`, async () => {
      const dir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-killed-start-"));
      const gate = path.join(dir, "larkspan-process-keeper");
      fs.writeFileSync(gate, GATED_KEEPER, { mode: 0o755 });
      const recorded = path.join(dir, "recorded-keeper");
      fs.writeFileSync(recorded, RECORDED_KEEPER, { mode: 0o755 });
      const work = path.join(dir, "work");
      fs.mkdirSync(work);
      const cleanup = [];
      try {
        for (const [n, moment] of moments.entries()) {
          const what = `${moment.name} (${detached ? "detached" : "attached"})`;
          const gateDir = path.join(dir, `gate-${n}`);
          fs.mkdirSync(gateDir);
          for (const file of moment.gate) fs.writeFileSync(path.join(gateDir, file), "");
          if (moment.openFirst) fs.writeFileSync(path.join(gateDir, "go"), "");
          const mark = path.join(work, `mark-${n}`);
          const params = { command: "sh", args: ["-c", PROGRAM, mark], cwd: work, detached };
          const keeper = moment.keeper === "recorded" ? recorded : gate;
          const first = await support.startDaemon({ env: { LARKSPAN_PROCESS_KEEPER: keeper, REAL_KEEPER: keeperProgram(), GATE: gateDir } });
          const { home } = first;
          const starting = first.rpc("start_process", params);
          starting.catch(() => {}); // its connection dies with the daemon
          if (moment.killAt === "answer") assert.equal((await starting).ok, true, what);
          else if (moment.killAt === "mark") await support.until(() => readPid(mark), `${what}: the program's mark`);
          else await support.until(() => fs.existsSync(path.join(gateDir, "at-keeper")), `${what}: the keeper spawned`);
          first.child.kill("SIGKILL");
          await first.exited;
          if (!moment.openFirst && !moment.goOnceListed) {
            fs.writeFileSync(path.join(gateDir, "go"), "");
            // The daemon's child is the keeper itself from its spawn on; the gate in its place is let
            // become it before anyone looks.
            const gated = readPid(path.join(gateDir, "at-keeper"));
            await support.until(() => {
              const argv0 = fs.existsSync(`/proc/${gated}`) ? (fs.readFileSync(`/proc/${gated}/cmdline`, "utf8").split("\0")[0] ?? "") : "";
              return !argv0.endsWith("sh") || !support.isAlive(gated);
            }, `${what}: the gate to open`);
          }
          // The next daemon in the same home, with the real keeper.
          const next = await support.startDaemon({ home });
          cleanup.push(next);
          if (moment.goOnceListed) {
            await support.until(async () => (await next.ok("list_processes", {})).length === 1, `${what}: the next daemon to list it`);
            // Held across a few of its looks at its processes' groups (four a second).
            await new Promise((resolve) => setTimeout(resolve, 1000));
            fs.writeFileSync(path.join(gateDir, "go"), "");
          }
          // Settled: the program runs and is listed (detached), or it is ended (attached), or it never ran.
          const settled = await support.until(async () => {
            const listed = await next.ok("list_processes", {});
            const running = listed.filter((p) => p.status === "running" || p.status === "terminating").map((p) => p.pid);
            const live = programsUnder(mark);
            const markedPid = readPid(mark);
            if (moment.runs && markedPid === null) return false;
            if (detached && moment.runs) return live.length === 1 && running.includes(live[0]) && listed;
            return live.length === 0 && running.length === 0 && listed;
          }, `${what}: the next daemon to settle the start`);
          const [run] = await next.ok("list_run_history", { limit: 1 });
          assert.equal(run.run_type, "start_process", what);
          if (!moment.runs) {
            assert.deepEqual(
              [settled.length, settled[0]?.status, run.status, run.error_message],
              [1, "failed", "failed", "never started: the daemon stopped before the process was started"],
              what,
            );
          } else if (detached) {
            const [adopted] = settled;
            assert.deepEqual([settled.length, adopted.pid, run.status, run.error_message], [1, readPid(mark), "running", null], what);
          } else {
            assert.deepEqual([settled.length, settled[0].status, run.status], [1, "terminated", "terminated"], what);
            assert.equal(support.isAlive(readPid(mark)), false, what);
          }
          // The same start again: every copy that runs is one the daemon lists.
          const again = await next.ok("start_process", params);
          await support.until(() => programsUnder(mark).includes(again.pid), `${what}: the second copy`);
          const listed = (await next.ok("list_processes", {})).filter((p) => p.status === "running").map((p) => p.pid);
          assert.deepEqual(
            programsUnder(mark),
            listed.sort((a, b) => a - b),
            what,
          );
          assert.equal(listed.length, detached && moment.runs ? 2 : 1, what);
          // Adopted programs are stopped and waited for like any other.
          for (const p of await next.ok("list_processes", {})) {
            if (p.status !== "running") continue;
            const waiting = next.ok("wait_process", { processId: p.id });
            await next.ok("stop_process", { processId: p.id });
            assert.equal((await within(waiting, `${what}: wait_process`)).status, "terminated", what);
          }
          assert.deepEqual(programsUnder(mark), [], what);
        }
      } finally {
        for (const pid of [...processesNaming(dir), ...programsUnder(work)]) {
          try {
            process.kill(pid, "SIGKILL");
          } catch {
            // ended meanwhile
          }
        }
        for (const daemon of cleanup) await daemon.stop();
        support.removeTree(dir);
      }
    });
  }
});
