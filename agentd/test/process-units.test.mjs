// The units under the process methods, without a daemon: the ledger's checks, the take-over and
// hand-over decisions, and the table's records and slices of a real keeper's log.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, describe, it } from "node:test";
import { INTERRUPTED } from "../lib/history.mjs";
import { LEDGER_MAX_BYTES, readLedger, readLedgers } from "../lib/ledger.mjs";
import { KILL_GRACE_MS, NEVER_STARTED, planTakeOver, releasable, settleStart, successorLedger } from "../lib/process-handover.mjs";
import { launchKeeper } from "../lib/keeper-launch.mjs";
import { keeperAlive, readExit } from "../lib/process-log.mjs";
import { newProc, ProcessTable, record, slice } from "../lib/process-table.mjs";
import { removeTree, until } from "./support.mjs";

const homes = [];
function tempHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-units-"));
  homes.push(home);
  return home;
}
after(() => homes.forEach((home) => removeTree(home)));

const id = (n) => `proc-00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const SECRET = "ab".repeat(32);
const entry = (n, fields = {}) => ({ id: id(n), pid: 4000 + n, pgid: 4000 + n, startTime: "123", secret: SECRET, detached: false, ...fields });
const daemon = { pid: 777, startTime: "55" };

function writeLedgerFile(home, pid, value, mode = 0o600) {
  const file = path.join(home, `processes.${pid}.json`);
  fs.writeFileSync(file, typeof value === "string" ? value : JSON.stringify(value), { mode });
  fs.chmodSync(file, mode);
  return file;
}

describe("ledger checks", () => {
  it("skips a ledger that is not this user's plain, private, bounded file naming its own daemon", () => {
    const home = tempHome();
    const good = { daemon, processes: [entry(1)] };
    const cases = [
      ["group-writable", () => writeLedgerFile(home, 777, good, 0o620)],
      ["world-writable", () => writeLedgerFile(home, 777, good, 0o602)],
      [
        "a symbolic link",
        () => {
          const target = writeLedgerFile(home, 1000, good);
          const link = path.join(home, "processes.777.json");
          fs.symlinkSync(target, link);
          return link;
        },
      ],
      [
        "a directory",
        () => {
          const dir = path.join(home, "processes.777.json");
          fs.mkdirSync(dir);
          return dir;
        },
      ],
      [
        "a FIFO nobody writes",
        () => {
          const fifo = path.join(home, "processes.777.json");
          fs.rmSync(fifo, { force: true });
          // Opened plainly, a FIFO would hold the reader until someone writes.
          execFileSync("mkfifo", [fifo]);
          return fifo;
        },
      ],
      ["oversized", () => writeLedgerFile(home, 777, `{"daemon":${JSON.stringify(daemon)},"processes":[${" ".repeat(LEDGER_MAX_BYTES)}]}`)],
      ["not JSON", () => writeLedgerFile(home, 777, "{ not json")],
      ["no daemon", () => writeLedgerFile(home, 777, { processes: [entry(1)] })],
      ["another daemon than its name says", () => writeLedgerFile(home, 777, { daemon: { pid: 778, startTime: "55" }, processes: [entry(1)] })],
      ["a daemon pid out of range", () => writeLedgerFile(home, 777, { daemon: { pid: 1, startTime: "55" }, processes: [entry(1)] })],
    ];
    for (const [what, make] of cases) {
      for (const name of fs.readdirSync(home)) removeTree(path.join(home, name));
      make();
      assert.equal(readLedger(path.join(home, "processes.777.json")), null, what);
    }
    // Another user's file: the owner is compared with the one given.
    for (const name of fs.readdirSync(home)) removeTree(path.join(home, name));
    const file = writeLedgerFile(home, 777, good);
    assert.equal(readLedger(file, { uid: process.getuid() + 1 }), null, "another user's ledger");
    assert.deepEqual(readLedger(file).entries, [entry(1)]);
  });

  it("keeps only the entries whose fields have their types and whose pids are possible", () => {
    const home = tempHome();
    const bad = [
      ["no id", { id: undefined }],
      ["a foreign id", { id: "../../etc" }],
      ["a pgid of 1", { pgid: 1 }],
      ["a negative pgid", { pgid: -4001 }],
      ["a pgid past the pid range", { pgid: 2 ** 23 }],
      ["a fractional pid", { pid: 5001.5 }],
      ["a pid that is not its group's", (e) => ({ pid: e.pgid + 1 })],
      ["no pid", { pid: undefined }],
      ["no secret", { secret: undefined }],
      ["a secret that is not hex", { secret: "zz".repeat(32) }],
      ["a short secret", { secret: "ab" }],
      ["a start time that is not a number", { startTime: "12; rm" }],
      ["args that are not texts", { args: ["ok", 3] }],
      ["a history id that is not a run's", { historyId: "run-../x" }],
      ["a deadline that is not a number", { deadline: "soon" }],
      ["detached as a text", { detached: "yes" }],
      ["an error text too long", { errorMessage: "x".repeat(70000) }],
      // A start not answered yet knows no process; one that claims one is not pending.
      ["a pending start that names a process", { pending: true }],
      ["a pending start without its secret", { pending: true, pid: undefined, pgid: undefined, startTime: undefined, secret: undefined }],
      ["pending as a text", { pending: "yes" }],
    ];
    const pending = { ...entry(3), pid: undefined, pgid: undefined, startTime: undefined, pending: true };
    const duplicate = entry(1);
    const processes = [
      entry(1),
      duplicate,
      ...bad.map(([, fields], n) => {
        const base = entry(n + 10);
        return JSON.parse(JSON.stringify({ ...base, ...(typeof fields === "function" ? fields(base) : fields) }));
      }),
      "not an object",
      entry(2, { historyId: null, cwd: null }),
      pending,
    ];
    const file = writeLedgerFile(home, 777, { daemon, processes });
    assert.deepEqual(
      readLedger(file).entries.map((e) => e.id),
      [id(1), id(2), id(3)],
    );
    // Every reader takes the ledgers through the same checks.
    writeLedgerFile(home, 778, "{ not json");
    assert.deepEqual(
      readLedgers(home, path.join(home, "processes.1.json")).map((l) => l.file),
      [file],
    );
    assert.deepEqual(readLedgers(home, file), []);
  });
});

describe("take-over", () => {
  const ledger = (file, daemonFields, entries) => ({ file, daemon: daemonFields, entries });
  const machine = ({ liveDaemons = [], liveKeepers = [], recorded = [], known = [] } = {}) => ({
    known: (pid) => known.includes(pid),
    daemonAlive: (d) => liveDaemons.includes(d.pid),
    keeperAlive: (e) => liveKeepers.includes(e.id),
    endRecorded: (e) => recorded.includes(e.id),
    now: () => 1_000_000,
  });

  it("adopts a live daemon's processes and a dead one's detached ones, ends the rest, and tells ended ones", () => {
    const live = ledger("/h/processes.10.json", { pid: 10 }, [entry(1), entry(2, { detached: true }), entry(3)]);
    const dead = ledger("/h/processes.20.json", { pid: 20 }, [
      entry(4),
      entry(5, { detached: true }),
      entry(6),
      entry(7),
      entry(8, { killAt: 5 }),
      entry(9, { errorMessage: "timed out: 5 ms" }),
    ]);
    const { actions, spent } = planTakeOver(
      [live, dead],
      machine({ liveDaemons: [10], liveKeepers: [id(1), id(2), id(4), id(5), id(8), id(9)], recorded: [id(3), id(6)], known: [] }),
    );
    assert.deepEqual(
      actions.map((a) => [a.kind, a.entry.id]),
      [
        // A live daemon's (one being replaced): followed as they are, and told when it ended unseen.
        ["adopt", id(1)],
        ["adopt", id(2)],
        ["ended", id(3)],
        // A dead daemon's: ended with the reason, detached ones followed, ended ones told.
        ["end", id(4)],
        ["adopt", id(5)],
        ["ended", id(6)],
        ["end", id(8)],
        ["end", id(9)],
      ],
    );
    const ended = Object.fromEntries(actions.filter((a) => a.kind === "end").map((a) => [a.entry.id, a.entry]));
    assert.deepEqual([ended[id(4)].stopRequested, ended[id(4)].errorMessage, ended[id(4)].killAt], [true, INTERRUPTED, 1_000_000 + KILL_GRACE_MS]);
    // A SIGKILL already due stays due; a reason already given stays.
    assert.equal(ended[id(8)].killAt, 5);
    assert.equal(ended[id(9)].errorMessage, "timed out: 5 ms");
    assert.deepEqual(spent, [dead.file]);
  });

  it("leaves what this daemon follows already", () => {
    const dead = ledger("/h/processes.20.json", { pid: 20 }, [entry(1), entry(2)]);
    const { actions } = planTakeOver([dead], machine({ liveKeepers: [id(1), id(2)], known: [id(1)] }));
    assert.deepEqual(
      actions.map((a) => a.entry.id),
      [id(2)],
    );
  });
});

describe("a start its daemon did not see answered", () => {
  it("is followed once the keeper's record names the program, waited for while it may still start, else never started", () => {
    const pending = { id: id(1), secret: SECRET, detached: true, pending: true, startedAt: "2026-01-01T00:00:00.000Z", timeoutMs: 5000 };
    const named = { pid: 4001, startTime: "123", error: null };
    const cases = [
      // The record names the program: followed as the answer would have said, its deadline from its start.
      ["named, the daemon dead", { state: named, keeper: false, alive: false }, "follow"],
      ["named, the keeper running", { state: named, keeper: true, alive: true }, "follow"],
      // No record yet: the keeper or the daemon may still start it.
      ["a keeper without a record yet", { state: null, keeper: true, alive: false }, "wait"],
      ["its daemon alive, no keeper yet", { state: null, keeper: false, alive: true }, "wait"],
      // Nothing can start it any more.
      ["no keeper, no record, the daemon dead", { state: null, keeper: false, alive: false }, "never", NEVER_STARTED],
      [
        "the keeper's exec failed",
        { state: { pid: null, startTime: "123", error: "spawn nope ENOENT" }, keeper: false, alive: false },
        "never",
        "spawn nope ENOENT",
      ],
    ];
    for (const [what, { state, keeper, alive }, kind, error] of cases) {
      const plan = settleStart(pending, { state, keeperRuns: () => keeper, alive });
      assert.equal(plan.kind, kind, what);
      if (kind === "never") assert.equal(plan.error, error, what);
      if (kind === "follow") {
        const { pid, pgid, startTime, deadline, pending: still } = plan.entry;
        assert.deepEqual([pid, pgid, startTime, deadline, still], [4001, 4001, "123", Date.parse(pending.startedAt) + 5000, false], what);
      }
    }
  });
});

describe("hand-over", () => {
  it("lets go only of what the live successor named in runtime.json lists, with the same group and keeper", () => {
    const home = tempHome();
    const runtimeFile = path.join(home, "runtime.json");
    const successor = { pid: 4242, startTime: "99" };
    const mine = [
      { id: id(1), pgid: 4001, startTime: "123" },
      { id: id(2), pgid: 4002, startTime: "123" },
      { id: id(3), pgid: 4003, startTime: "123" },
    ];
    const alive = (d) => d.pid === successor.pid && d.startTime === successor.startTime;
    const look = () => successorLedger({ home, runtimeFile, ownPid: 999, daemonAlive: alive });

    assert.equal(look(), null, "no runtime.json");
    fs.writeFileSync(runtimeFile, JSON.stringify({ pid: 999 }));
    writeLedgerFile(home, 999, { daemon: { pid: 999, startTime: "1" }, processes: [entry(1)] });
    assert.equal(look(), null, "runtime.json names this daemon");

    fs.writeFileSync(runtimeFile, JSON.stringify({ pid: successor.pid }));
    // A ledger left under the successor's name by someone else, or by a dead daemon of that pid.
    writeLedgerFile(home, 4242, { daemon: successor, processes: [entry(1)] }, 0o666);
    assert.equal(look(), null, "a ledger others may write");
    writeLedgerFile(home, 4242, { daemon: { pid: 4242, startTime: "98" }, processes: [entry(1)] });
    assert.equal(look(), null, "a ledger of an earlier process with the successor's pid");

    writeLedgerFile(home, 4242, {
      daemon: successor,
      processes: [entry(1), entry(2, { startTime: "124" }), entry(3, { pgid: 4999 })],
    });
    assert.deepEqual(
      releasable(mine, look()).map((p) => p.id),
      [id(1)],
    );
    assert.deepEqual(releasable(mine, null), []);
  });
});

describe("process table", () => {
  it("reads a log past the direct child's end until its keeper is done, and reports the group left running", async () => {
    const home = tempHome();
    const logDir = path.join(home, id(1));
    fs.mkdirSync(logDir, { mode: 0o700 });
    const started = await launchKeeper({ logDir, cwd: home, program: "bash", args: ["-c", 'echo started; (sleep 1; echo "late line") & exit 0'] });
    assert.equal(started.error, undefined, started.error);
    const { pid, pgid, startTime, secret } = started;
    const table = new ProcessTable();
    const proc = table.add(
      newProc({ id: id(1), logDir, runKind: "command", summary: "s", command: "bash", args: [], cwd: null, startedAt: "t", pid, pgid, startTime, secret }),
    );
    const end = await until(() => readExit(logDir, { secret, pid, startTime }), "the shell's end");
    assert.equal(end.code, 0);
    // The shell ended; what it left writes on, and the table reads on.
    Object.assign(proc, { status: "completed", exitCode: 0 });
    assert.equal(record(proc).group_running, true);
    const late = await until(() => {
      const piece = slice(proc, "combined", 0, 100);
      return piece.content.includes("late line") && piece;
    }, "the late line");
    assert.deepEqual([late.content, late.status], ["started\nlate line\n", "completed"]);
    // The keeper is done: the log is whole.
    await until(() => !keeperAlive(logDir, secret), "the keeper's end");
    Object.assign(proc, { keeperGone: true, groupRunning: false });
    assert.equal(slice(proc, "combined", late.next_offset, 100).has_more, false);
    assert.equal(record(proc).combined_output, "started\nlate line\n");
    assert.equal(record(proc).group_running, false);
    assert.throws(() => table.get(id(2)), { message: `process_not_found:${id(2)}` });

    // Settled ones are handed out for removal once old enough.
    proc.settledAt = 100;
    assert.deepEqual(table.settledBefore(100), []);
    assert.deepEqual(table.settledBefore(101), [proc]);
  });
});
