// Managed processes: real child processes, each under a keeper that leads its process group and writes
// its output to log files under the agent home ("logs/processes/<id>"); read back by cursor, waited
// for, stopped with signals; and the one-shot runs of a command or a skill built on them. The table,
// the ledgers and the take-over and hand-over decisions are units of lib/; these are the methods.
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { beginRun, finishRun, findRun, nowIso, updateRun } from "../lib/history.mjs";
import { isPlainObject, readJsonFile, writeJsonFileAtomic } from "../lib/files.mjs";
import { launchKeeper, newSecret } from "../lib/keeper-launch.mjs";
import { daemonAlive, ledgerFileOf, ledgerFiles, liveGroups, readLedgersWithin, startTimeOf } from "../lib/ledger.mjs";
import { planTakeOver, releasable, settleStart, successorLedger } from "../lib/process-handover.mjs";
import { keeperAlive, liveKeeperDirs, processAlive, readExit as readSignedExit, readState, removeEndedLogs } from "../lib/process-log.mjs";
import { executionResult, isRunning, logOpen, newProc, ProcessTable, record, refreshSizes, slice, STREAMS } from "../lib/process-table.mjs";
import { checkSkillName, skillInvocation } from "../lib/skills.mjs";

const DEFAULT_SLICE_BYTES = 64 * 1024;
// How often the processes are checked for their end, their keeper's and their group's.
const FOLLOW_MS = 250;
// How long a process asked to end by SIGTERM has before its group gets SIGKILL.
const KILL_GRACE_MS = 2000;
// What one look at the other daemons' ledgers may take: the start's first look is one of them.
const LEDGER_LOOK_MS = 500;
const LEDGER_LOOK_BYTES = 4 * 1024 * 1024;
const log = (line) => process.stderr.write(`larkspan-agentd: ${line}\n`);
// The keeper's own words for an end it could not see.
const LOST_WITH_KEEPER = "how the process ended was lost with its keeper";
// How long the logs of a process stay once it, its output and its group are over (then it leaves the list).
const LOG_KEEP_MS = 24 * 60 * 60 * 1000;

const text = (value, name) => {
  if (typeof value !== "string") throw new Error(`invalid_params:${name} must be a string`);
  return value;
};
const optionalCount = (value, name) => {
  if (value === null || value === undefined) return null;
  if (!Number.isInteger(value) || value < 0) throw new Error(`invalid_params:${name} must be a non-negative integer`);
  return value;
};
const textList = (value, name) => {
  if (value === null || value === undefined) return [];
  if (!Array.isArray(value) || value.some((v) => typeof v !== "string")) throw new Error(`invalid_params:${name} must be a list of strings`);
  return value;
};
const optionalText = (value) => (typeof value === "string" ? value : null);

function childEnv(env) {
  const out = { ...process.env };
  if (isPlainObject(env)) {
    for (const [key, value] of Object.entries(env)) {
      if (value === null) delete out[key];
      else out[key] = String(value);
    }
  }
  return out;
}

// A command line for `shell -c`, every word quoted, so arguments stay arguments.
const quote = (word) => `'${word.replaceAll("'", "'\\''")}'`;

const logDirOf = (home, id) => path.join(home, "logs", "processes", id);

function logKeepMs() {
  const value = Number(process.env.LARKSPAN_PROCESS_LOG_KEEP_MS);
  return Number.isSafeInteger(value) && value >= 0 ? value : LOG_KEEP_MS;
}

// What this daemon follows: its table and its ledger. One per daemon, made by `init`.
let S = null;

const ledgerEntry = (proc) => ({
  id: proc.id,
  pid: proc.pid,
  pgid: proc.pgid,
  startTime: proc.startTime,
  // What the keeper signs its records with: the daemon that takes the process over checks them with it.
  secret: proc.secret,
  detached: proc.detached,
  runKind: proc.runKind,
  summary: proc.summary,
  skillName: proc.skillName,
  command: proc.command,
  args: proc.args,
  cwd: proc.cwd,
  startedAt: proc.startedAt,
  historyId: proc.history?.id ?? null,
  deadline: proc.deadline,
  timeoutMs: proc.timeoutMs,
  noOutputTimeoutMs: proc.noOutputTimeoutMs,
  stopRequested: proc.stopRequested,
  timedOut: proc.timedOut,
  errorMessage: proc.errorMessage,
  killAt: proc.killAt,
});

// A start waiting for its keeper's answer: written down before the keeper is spawned, with the secret
// its records are signed with, so that whoever follows this daemon learns what became of it.
const pendingEntry = (proc) => {
  const { pid, pgid, startTime, deadline, ...rest } = ledgerEntry(proc);
  return { ...rest, pending: true };
};

// In the ledger while its keeper runs: the next daemon can then follow its end, its output and its group.
const followed = (proc) => logOpen(proc) && proc.pgid && proc.startTime && proc.pid && proc.secret;

function writeLedger(keep = followed) {
  if (!S) return;
  const entries = [...S.table.all().filter(keep).map(ledgerEntry), ...[...S.pending.values()].map(pendingEntry)];
  try {
    if (entries.length === 0 && keep !== followed) fs.rmSync(S.ledgerFile, { force: true });
    else writeJsonFileAtomic(S.ledgerFile, { daemon: S.daemon, processes: entries });
  } catch {
    // the home is gone; nobody could take them over either
  }
}

// What is known of the process's group (led by the process itself) from `groups` (liveGroups()):
// whether members live, and whether it is gone, after which its id may be anyone's and is never
// signalled again. A group id cannot be reused while any member lives, and a leader with another start
// time is another process.
function refreshGroup(proc, groups = liveGroups()) {
  if (proc.groupGone || !proc.pgid) return;
  const members = groups.get(proc.pgid) ?? [];
  const leaderStart = startTimeOf(proc.pgid);
  // A process taken over from its keeper's record alone may not lead its group yet (it makes it
  // first thing, before its exec): while it lives, the group is still to come.
  if ((members.length === 0 && leaderStart !== proc.startTime) || (leaderStart !== null && leaderStart !== proc.startTime)) {
    proc.groupGone = true;
    proc.groupRunning = false;
    return;
  }
  proc.groupRunning = true;
}

// Signals the process's group while it is the group this daemon followed.
function signalGroup(proc, signal) {
  if (!proc.pgid) return;
  refreshGroup(proc);
  if (proc.groupGone) return;
  proc.lastSignal = signal;
  try {
    process.kill(-proc.pgid, signal);
  } catch {
    // already gone
  }
}

// How the direct child ended, as its keeper signed it, once it is really gone.
const readExit = (proc) => (proc.secret && proc.pid ? readSignedExit(proc.logDir, { secret: proc.secret, pid: proc.pid, startTime: proc.startTime }) : null);

// The direct child's end; `keeperSignal` is what ended the keeper itself when nothing was written (a
// SIGKILL to the group ends both before anything is written).
function finish(context, proc, keeperSignal = null) {
  if (!isRunning(proc)) return;
  const outcome = readExit(proc);
  proc.timers.forEach(clearTimeout);
  refreshSizes(proc);
  if (outcome) {
    proc.exitCode = Number.isInteger(outcome.code) && Math.abs(outcome.code) <= 2147483647 ? outcome.code : null;
    proc.signal = typeof outcome.signal === "string" && Object.hasOwn(os.constants.signals, outcome.signal) ? outcome.signal : null;
    if (typeof outcome.error === "string") proc.errorMessage = outcome.error.slice(0, 4096);
  } else {
    proc.signal = keeperSignal ?? proc.lastSignal ?? null;
    proc.errorMessage ??= proc.signal !== null ? null : proc.keeperGone ? LOST_WITH_KEEPER : "the process ended without a record of how";
  }
  const endedAt = typeof outcome?.endedAt === "string" ? new Date(outcome.endedAt) : null;
  proc.endedAt = endedAt && !Number.isNaN(endedAt.getTime()) ? endedAt.toISOString() : nowIso();
  if (proc.timedOut) proc.status = "timed_out";
  else if (proc.stopRequested) proc.status = "terminated";
  else if (proc.exitCode === 0) proc.status = "completed";
  else if (proc.exitCode === null && proc.signal !== null) proc.status = "terminated";
  else proc.status = "failed";
  writeLedger();
  if (proc.history && !context.state.replaced) {
    const r = record(proc);
    finishRun(context, proc.history, {
      status: proc.status,
      response: { process_id: proc.id, exit_code: proc.exitCode, signal: proc.signal, timed_out: proc.timedOut },
      stdout: r.stdout,
      stderr: r.stderr,
      error: proc.errorMessage,
    });
  }
  proc.resolveFinished();
}

// The keepers are gone: the logs are complete. A process they left without writing its end is ended
// here once it is gone too.
function keeperEnded(context, proc) {
  refreshSizes(proc);
  proc.keeperGone = true;
  if (!processAlive(proc.pid, proc.startTime)) finish(context, proc);
  writeLedger();
}

// The time-outs: the overall one as a deadline (kept in the ledger, so an adopting daemon keeps it), the
// no-output one measured from the last growth of the combined log.
function armTimers(proc) {
  const expire = (why) => {
    if (!isRunning(proc)) return;
    proc.timedOut = true;
    proc.errorMessage = `timed out: ${why}`;
    proc.status = "terminating";
    signalGroup(proc, "SIGTERM");
    proc.timers.push(setTimeout(() => signalGroup(proc, "SIGKILL"), KILL_GRACE_MS));
    writeLedger();
  };
  if (proc.deadline !== null && !proc.timedOut) {
    proc.timers.push(setTimeout(() => expire(`${proc.timeoutMs} ms`), Math.max(0, proc.deadline - Date.now())));
  }
  if (proc.noOutputTimeoutMs) {
    const check = () => {
      if (!isRunning(proc)) return;
      refreshSizes(proc);
      const quietFor = Date.now() - proc.lastGrowthAt;
      if (quietFor >= proc.noOutputTimeoutMs) expire(`no output for ${proc.noOutputTimeoutMs} ms`);
      else proc.timers.push(setTimeout(check, Math.min(proc.noOutputTimeoutMs - quietFor, 250)));
    };
    proc.timers.push(setTimeout(check, Math.min(proc.noOutputTimeoutMs, 250)));
  }
}

// Starts a managed process under its keeper; resolves once it runs or failed to start.
export async function startManagedProcess(context, request) {
  const id = `proc-${crypto.randomUUID()}`;
  const logDir = logDirOf(context.paths.home, id);
  fs.mkdirSync(logDir, { recursive: true, mode: 0o700 });
  const proc = newProc({
    id,
    logDir,
    runKind: request.runKind,
    summary: request.summary ?? [request.command, ...request.args].join(" "),
    skillName: request.skillName ?? null,
    command: request.command,
    args: request.args,
    cwd: request.cwd,
    startedAt: nowIso(),
    detached: request.detached === true,
    history: request.history ?? null,
    timeoutMs: request.timeoutMs || null,
    noOutputTimeoutMs: request.noOutputTimeoutMs || null,
  });

  const [program, args] = request.shell ? [request.shell, ["-c", [request.command, ...request.args].map(quote).join(" ")]] : [request.command, request.args];
  // In the ledger before the keeper may start anything: a daemon killed before the answer leaves the
  // start to the next one, which reads the keeper's record with this secret. A daemon being replaced
  // stays until its starts have their answers (the keeper's deadline bounds them).
  proc.secret = newSecret();
  S.pending.set(id, proc);
  writeLedger();
  let started;
  try {
    started = await launchKeeper({ logDir, cwd: request.cwd ?? context.paths.home, program, args, env: childEnv(request.env), secret: proc.secret });
  } finally {
    S.pending.delete(id);
  }
  // Listed from here: a process listed as running is one whose pid and start time are known, and which
  // is followed to its end, with or without its keepers.
  S.table.add(proc);
  proc.keeper = started.keeper;
  // The keeper's guard leaves when all is over, which may be long after the process's end.
  started.keeper?.unref();
  if (Number.isInteger(started.pid)) {
    Object.assign(proc, { pid: started.pid, pgid: started.pgid, startTime: started.startTime, secret: started.secret });
    proc.deadline = proc.timeoutMs ? Date.now() + proc.timeoutMs : null;
    // The guard's end is a good moment to look; the process's own end is its signed exit record.
    started.keeper.once("exit", () => followOne(context, proc));
    armTimers(proc);
  } else {
    proc.status = "failed";
    proc.errorMessage = String(started.error);
    proc.endedAt = nowIso();
    proc.keeperGone = true;
    proc.groupRunning = false;
    proc.groupGone = true;
    if (proc.history) finishRun(context, proc.history, { status: "failed", error: proc.errorMessage });
    proc.resolveFinished();
  }
  writeLedger();
  return proc;
}

const findProcess = (params) => S.table.get(text(params.processId, "processId"));

// Waits for the process's end (or `timeoutMs`); fails when the process was handed over to the daemon
// that replaced this one, which now follows it: its end is that daemon's to tell.
async function waitFor(proc, timeoutMs) {
  if (!isRunning(proc) || !proc.pid) return;
  const ended = proc.finished;
  if (timeoutMs === null) await ended;
  else {
    let timer;
    await Promise.race([ended, new Promise((resolve) => (timer = setTimeout(resolve, timeoutMs)))]);
    clearTimeout(timer);
  }
  if (proc.handedOver) throw new Error(`daemon_replaced:${proc.id} is followed by the daemon that replaced this one`);
}

function commandRequest(params, runKind) {
  return {
    runKind,
    command: text(params.command, "command"),
    args: textList(params.args, "args"),
    cwd: params.cwd === null || params.cwd === undefined ? null : text(params.cwd, "cwd"),
    env: params.env,
    shell: params.shell === null || params.shell === undefined || params.shell === "" ? null : text(params.shell, "shell"),
    timeoutMs: optionalCount(params.timeoutMs, "timeoutMs"),
    noOutputTimeoutMs: optionalCount(params.noOutputTimeoutMs, "noOutputTimeoutMs"),
    detached: params.detached === true,
  };
}

function skillRequest(context, params) {
  const name = checkSkillName(params.name);
  const args = textList(params.args, "args");
  const invocation = skillInvocation(context.paths, name, args);
  return {
    runKind: "skill",
    skillName: name,
    skillArgs: args,
    summary: `skill ${name}`,
    ...invocation,
    env: {},
    shell: null,
    timeoutMs: optionalCount(params.timeoutMs, "timeoutMs"),
    noOutputTimeoutMs: optionalCount(params.noOutputTimeoutMs, "noOutputTimeoutMs"),
  };
}

// The history entry of a run, in the kinds and request keys that the page describes runs by. The
// environment is left out: it may hold secrets.
function withHistory(context, request, runType) {
  const payload =
    request.skillName !== undefined && request.skillName !== null
      ? { skill_name: request.skillName, skill_args: request.skillArgs }
      : { command: request.command, args: request.args, cwd: request.cwd, ...(runType === "start_process" ? { detached: request.detached } : {}) };
  return {
    ...request,
    history: beginRun(context, { runType, summary: request.summary ?? [request.command, ...request.args].join(" "), request: payload }),
  };
}

async function runToEnd(context, request) {
  const proc = await startManagedProcess(context, request);
  await waitFor(proc, null);
  return executionResult(proc);
}

// What a checked ledger entry says of a process, as another daemon recorded it.
function describedBy(context, entry) {
  return {
    id: entry.id,
    logDir: logDirOf(context.paths.home, entry.id),
    runKind: optionalText(entry.runKind) ?? "command",
    summary: optionalText(entry.summary) ?? "",
    skillName: optionalText(entry.skillName),
    command: optionalText(entry.command) ?? "",
    args: entry.args ?? [],
    cwd: optionalText(entry.cwd),
    startedAt: optionalText(entry.startedAt) ?? nowIso(),
    detached: entry.detached === true,
  };
}

// Takes over a process another daemon started: from here on this daemon lists it, stops it and
// follows its end, and finishes its history entry. The entry is a checked ledger entry.
function adopt(context, entry) {
  const proc = newProc({
    ...describedBy(context, entry),
    pid: entry.pid,
    pgid: entry.pgid,
    startTime: entry.startTime,
    secret: entry.secret,
    deadline: entry.deadline ?? null,
    timeoutMs: entry.timeoutMs ?? null,
    noOutputTimeoutMs: entry.noOutputTimeoutMs ?? null,
    stopRequested: entry.stopRequested === true,
    timedOut: entry.timedOut === true,
    errorMessage: optionalText(entry.errorMessage),
    killAt: entry.killAt ?? null,
    adopted: true,
  });
  if (proc.stopRequested || proc.timedOut) proc.status = "terminating";
  refreshSizes(proc);
  proc.lastGrowthAt = Date.now();
  const run = typeof entry.historyId === "string" ? findRun(context, entry.historyId) : null;
  if (run) {
    proc.history = run;
    context.state.adoptedRuns.add(run.id);
    // A daemon that took it for lost marked it interrupted; it was not.
    if (run.status !== "running") updateRun(context, run, { status: "running", error_message: null, completed_at: null });
  }
  S.table.add(proc);
  armTimers(proc);
  // The SIGKILL that follows a SIGTERM the process did not answer; its time is in the ledger, so a
  // daemon that takes the process over keeps it.
  if (proc.killAt !== null) proc.timers.push(setTimeout(() => isRunning(proc) && signalGroup(proc, "SIGKILL"), Math.max(0, proc.killAt - Date.now())));
  return proc;
}

// A start another daemon left that never ran its program: listed as failed, and its run finished so.
function neverStarted(context, entry, error) {
  const proc = newProc({
    ...describedBy(context, entry),
    status: "failed",
    errorMessage: error,
    endedAt: nowIso(),
    keeperGone: true,
    groupRunning: false,
    groupGone: true,
  });
  S.table.add(proc);
  const run = typeof entry.historyId === "string" ? findRun(context, entry.historyId) : null;
  if (run) {
    context.state.adoptedRuns.delete(run.id);
    finishRun(context, run, { status: "failed", response: { process_id: proc.id }, error });
  }
  proc.resolveFinished();
}

// Follows what the other daemons' ledgers hold (lib/process-handover.mjs decides what). One look reads
// ledgers, with what they name checked, within a time and a size (many large ledgers left by dead
// daemons must not hold up the start or the calls); those it did not reach come first at the next look,
// the newest first among them (a daemon being replaced wrote its ledger last). What was left for later
// is said in the log when that changes.
function takeOver(context) {
  const files = ledgerFiles(context.paths.home, S.ledgerFile);
  const present = new Set(files);
  for (const file of S.ledgerLooks.keys()) if (!present.has(file)) S.ledgerLooks.delete(file);
  files.sort((a, b) => (S.ledgerLooks.get(a) ?? 0) - (S.ledgerLooks.get(b) ?? 0));
  S.look += 1;
  const endRecorded = (entry) => readExit({ ...entry, logDir: logDirOf(context.paths.home, entry.id) }) !== null;
  // Followable while its keeper or the process itself runs as recorded.
  const followable = (entry) => keeperAlive(logDirOf(context.paths.home, entry.id), entry.secret) || processAlive(entry.pid, entry.startTime);
  let changed = false;
  // One pass over /proc per look, and only for a start that has no record yet.
  let keeperDirs = null;
  const keeperRuns = (logDir) => (keeperDirs ??= liveKeeperDirs()).has(path.resolve(logDir));
  const use = (ledger) => {
    S.ledgerLooks.set(ledger.file, S.look);
    const alive = daemonAlive(ledger.daemon);
    // Starts their daemon did not see answered: followed as answered once the keeper's record names
    // the program, recorded as never started once nothing can start it any more, else looked at again.
    const entries = [];
    const resolved = new Map();
    let waiting = false;
    for (const entry of ledger.entries) {
      if (entry.pending !== true || S.table.has(entry.id)) {
        entries.push(entry);
        continue;
      }
      const logDir = logDirOf(context.paths.home, entry.id);
      const state = readState(logDir, entry.secret);
      const plan = settleStart(entry, { state, keeperRuns: () => keeperRuns(logDir), alive });
      if (plan.kind === "follow") {
        entries.push(plan.entry);
        resolved.set(entry.id, state);
      } else if (plan.kind === "never") {
        neverStarted(context, entry, plan.error);
        changed = true;
      } else {
        waiting = true;
        // Its run is still under way, not interrupted: the start it waits for may yet run the program.
        if (!alive && typeof entry.historyId === "string") context.state.adoptedRuns.add(entry.historyId);
      }
    }
    const { actions, spent } = planTakeOver([{ ...ledger, entries }], {
      known: (id) => S.table.has(id),
      daemonAlive,
      keeperAlive: followable,
      endRecorded,
      now: Date.now,
    });
    for (const { kind, entry } of actions) {
      const proc = adopt(context, entry);
      if (kind === "end") signalGroup(proc, "SIGTERM");
      if (kind === "ended") keeperEnded(context, proc);
    }
    // A start whose program is already gone, with no end written: it may never have run.
    for (const [id, state] of resolved) {
      if (!S.table.has(id))
        neverStarted(
          context,
          ledger.entries.find((entry) => entry.id === id),
          state.error ?? LOST_WITH_KEEPER,
        );
    }
    // A dead daemon's ledger stays while a start of it is still to be settled.
    for (const file of waiting ? [] : spent) {
      fs.rmSync(file, { force: true });
      S.ledgerLooks.delete(file);
    }
    changed ||= actions.length > 0;
  };
  const read = readLedgersWithin(files, use, { maxMs: LEDGER_LOOK_MS, maxBytes: LEDGER_LOOK_BYTES });
  for (const file of files.slice(0, read)) S.ledgerLooks.set(file, S.look);
  const left = files.length - read;
  if (left !== S.ledgersLeft) {
    if (left > 0)
      log(
        `read ${read} of ${files.length} process ledgers in this look (at most ${LEDGER_LOOK_MS} ms and ${LEDGER_LOOK_BYTES} bytes); the other ${left} are read at the next looks`,
      );
    else if (S.ledgersLeft > 0) log("every process ledger has been read");
    S.ledgersLeft = left;
  }
  if (changed) writeLedger();
}

// Lets go of the processes that the daemon now named in runtime.json lists in its ledger, without a
// signal; gives how many this daemon still follows or is starting.
function handOver(context) {
  // What ended while this daemon was stalled is finished here, its waits answered with the real end; the
  // successor takes it over as ended from the keeper's record.
  const mine = S.table.all().filter(followed);
  const groups = mine.length > 0 ? liveGroups() : undefined;
  for (const proc of mine) followOne(context, proc, groups);
  const successor = successorLedger({ home: context.paths.home, runtimeFile: context.paths.runtime, ownPid: process.pid, daemonAlive });
  for (const proc of releasable(S.table.all().filter(followed), successor)) {
    proc.timers.forEach(clearTimeout);
    proc.keeper?.removeAllListeners("exit");
    S.table.delete(proc.id);
    // Whoever waits for it here is told where it went, rather than left hanging until this daemon leaves.
    proc.handedOver = true;
    proc.resolveFinished();
  }
  writeLedger();
  return S.table.all().filter(followed).length + S.pending.size;
}

// One look at every process: the end of those another daemon started, the end of every keeper and the
// state of every group; then the logs of those long over go, and they with them.
function followOne(context, proc, groups = undefined, now = Date.now()) {
  // One that never started has no keeper to ask.
  if (proc.secret) {
    const running = isRunning(proc);
    if (running && readExit(proc)) finish(context, proc);
    if (!proc.keeperGone && !keeperAlive(proc.logDir, proc.secret)) keeperEnded(context, proc);
    // With no keeper left to tell it, the kernel does: the process is followed by its pid and start
    // time, and its end recorded when it is gone (how it ended died with the keepers).
    else if (proc.keeperGone && isRunning(proc) && !processAlive(proc.pid, proc.startTime)) finish(context, proc);
    // A process found ended in this look may still be a member in the pass's list of groups, which was
    // read before: its group is looked at afresh, or it would be told running after its last member left.
    if (!proc.groupGone && proc.pgid) refreshGroup(proc, running && !isRunning(proc) ? undefined : groups);
  }
  if (proc.settledAt === undefined && !logOpen(proc) && (proc.groupGone || !proc.groupRunning)) proc.settledAt = now;
}

function follow(context) {
  const now = Date.now();
  const procs = S.table.all();
  // One pass over /proc, and only when some group is still watched.
  const groups = procs.some((proc) => !proc.groupGone && proc.pgid) ? liveGroups() : undefined;
  for (const proc of procs) followOne(context, proc, groups, now);
  for (const proc of S.table.settledBefore(now - logKeepMs())) {
    fs.rmSync(proc.logDir, { recursive: true, force: true });
    S.table.delete(proc.id);
  }
}

// Logs no daemon lists any more (their daemon died or left) go once untouched for as long.
const removeStaleLogs = (context) =>
  removeEndedLogs(path.join(context.paths.home, "logs", "processes"), { olderThanMs: logKeepMs(), keep: new Set(S.table.all().map((proc) => proc.id)) });

export function init(context) {
  S = {
    table: new ProcessTable(),
    ledgerFile: ledgerFileOf(context.paths.home, process.pid),
    // The look at which each ledger file was last read, and how many the last look left for later.
    ledgerLooks: new Map(),
    look: 0,
    ledgersLeft: 0,
    // Starts waiting for their keeper's answer, by id.
    pending: new Map(),
    daemon: { pid: process.pid, startTime: startTimeOf(process.pid) },
  };
  context.state.adoptedRuns = new Set();
  takeOver(context);
  writeLedger();
  removeStaleLogs(context);
  // A daemon this one replaces may still start a process before it notices, so the ledgers are read again.
  const followTimer = setInterval(() => {
    // Only the daemon named in runtime.json takes over; one that resumes after it was replaced does not.
    if (context.state.replaced || readJsonFile(context.paths.runtime)?.pid !== process.pid) return;
    follow(context);
    takeOver(context);
  }, FOLLOW_MS);
  context.state.handOver = () => handOver(context);
  process.on("exit", () => {
    clearInterval(followTimer);
    if (context.state.replaced) {
      // Whatever was not taken over yet stays in the ledger, for the daemon that replaced this one.
      writeLedger();
      return;
    }
    for (const proc of S.table.all()) if (followed(proc) && !proc.detached) signalGroup(proc, "SIGTERM");
    // The detached ones stay in the ledger, so the next daemon lists them again.
    writeLedger((proc) => followed(proc) && proc.detached);
  });
}

export const methods = {
  start_process: async (params, context) =>
    record(await startManagedProcess(context, withHistory(context, commandRequest(params, "command"), "start_process"))),

  start_skill_process: async (params, context) =>
    record(await startManagedProcess(context, withHistory(context, skillRequest(context, params), "invoke_skill"))),

  get_process: async (params) => record(findProcess(params)),

  list_processes: async () => S.table.all().map(record),

  wait_process: async (params) => {
    const proc = findProcess(params);
    await waitFor(proc, optionalCount(params.timeoutMs, "timeoutMs"));
    return executionResult(proc);
  },

  poll_process_output: async (params) => {
    const proc = findProcess(params);
    const cursor = optionalCount(params.cursor, "cursor") ?? 0;
    return slice(proc, "combined", cursor, optionalCount(params.maxBytes, "maxBytes") ?? DEFAULT_SLICE_BYTES);
  },

  read_process_log: async (params) => {
    const proc = findProcess(params);
    const stream = params.stream ?? "combined";
    if (!STREAMS.includes(stream)) throw new Error(`invalid_stream:${stream}`);
    const maxBytes = optionalCount(params.maxBytes, "maxBytes") ?? DEFAULT_SLICE_BYTES;
    if (logOpen(proc)) refreshSizes(proc);
    let offset = optionalCount(params.offset, "offset");
    if (offset === null) offset = Math.max(0, proc.bytes[stream] - maxBytes); // no offset: the tail
    return slice(proc, stream, offset, maxBytes);
  },

  // Ends the process's whole group: before the direct child's end, and after it while what it left
  // behind still runs.
  stop_process: async (params) => {
    const proc = findProcess(params);
    const signal = params.signal ?? "SIGTERM";
    if (typeof signal !== "string" || !Object.hasOwn(os.constants.signals, signal)) throw new Error(`invalid_signal:${signal}`);
    if (isRunning(proc) && proc.pgid) {
      proc.stopRequested = true;
      proc.status = "terminating";
      signalGroup(proc, signal);
      writeLedger();
    } else if (proc.pgid && !proc.groupGone) {
      refreshGroup(proc);
      if (proc.groupRunning) signalGroup(proc, signal);
    }
    return record(proc);
  },

  run_local_command: async (params, context) => runToEnd(context, withHistory(context, commandRequest(params, "command"), "command")),

  run_skill: async (params, context) => runToEnd(context, withHistory(context, skillRequest(context, params), "invoke_skill")),
};
