// Managed processes: real child processes with their output kept in log files under the agent home
// ("logs/processes/<id>"), read back by cursor, waited for, stopped with signals; and the one-shot
// runs of a command or a skill built on them.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { beginRun, finishRun, findRun, INTERRUPTED, nowIso, updateRun } from "../lib/history.mjs";
import { isPlainObject, readJsonFile, writeJsonFileAtomic } from "../lib/files.mjs";
import { daemonAlive, keeperAlive, readLedgers, startTimeOf } from "../lib/ledger.mjs";
import { checkSkillName, skillInvocation } from "../lib/skills.mjs";

// Output shown in a record per stream: the end of its log.
const PREVIEW_BYTES = 64 * 1024;
const DEFAULT_SLICE_BYTES = 64 * 1024;
// How often processes this daemon did not start itself are checked for their end.
const FOLLOW_MS = 250;
// How long a process asked to end by SIGTERM has before its group gets SIGKILL.
const KILL_GRACE_MS = 2000;
const KEEPER = fileURLToPath(new URL("../lib/process-keeper.mjs", import.meta.url));
const STREAMS = ["stdout", "stderr", "combined"];

const processes = new Map();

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

// The last PREVIEW_BYTES of a log as text, starting on a whole UTF-8 character.
function tailOf(file, size) {
  const length = Math.min(size, PREVIEW_BYTES);
  if (length <= 0) return "";
  const buffer = Buffer.alloc(length);
  let read = 0;
  try {
    const fd = fs.openSync(file, "r");
    try {
      read = fs.readSync(fd, buffer, 0, length, size - length);
    } finally {
      fs.closeSync(fd);
    }
  } catch {
    return "";
  }
  let start = 0;
  if (size > length) while (start < read && start < 3 && (buffer[start] & 0xc0) === 0x80) start += 1;
  return buffer.subarray(start, read).toString("utf8");
}

// The logs are written by the process's keeper; what the daemon knows of them it learns from their size.
function refreshSizes(proc) {
  for (const stream of STREAMS) {
    try {
      const stat = fs.statSync(proc.logs[stream]);
      if (stream === "combined" && stat.size > proc.bytes.combined) {
        proc.lastOutputAt = stat.mtime.toISOString();
        proc.lastGrowthAt = Date.now();
      }
      proc.bytes[stream] = Math.max(proc.bytes[stream], stat.size);
    } catch {
      // the log is gone; keep what was known
    }
  }
}

function previews(proc) {
  if (proc.finalPreviews) return proc.finalPreviews;
  if (isRunning(proc)) refreshSizes(proc);
  const texts = Object.fromEntries(STREAMS.map((stream) => [stream, tailOf(proc.logs[stream], proc.bytes[stream])]));
  if (!isRunning(proc)) proc.finalPreviews = texts;
  return texts;
}

function record(proc) {
  const texts = previews(proc);
  const discarded = Math.max(0, proc.bytes.combined - PREVIEW_BYTES);
  return {
    id: proc.id,
    run_kind: proc.runKind,
    summary: proc.summary,
    skill_name: proc.skillName,
    pid: proc.pid,
    command: proc.command,
    args: proc.args,
    cwd: proc.cwd,
    status: proc.status,
    exit_code: proc.exitCode,
    signal: proc.signal,
    started_at: proc.startedAt,
    ended_at: proc.endedAt,
    stdout: texts.stdout,
    stderr: texts.stderr,
    combined_output: texts.combined,
    stdout_bytes: proc.bytes.stdout,
    stderr_bytes: proc.bytes.stderr,
    combined_bytes: proc.bytes.combined,
    stdout_path: proc.logs.stdout,
    stderr_path: proc.logs.stderr,
    combined_path: proc.logs.combined,
    last_output_at: proc.lastOutputAt,
    error_message: proc.errorMessage,
    timed_out: proc.timedOut,
    output_truncated: discarded > 0,
    discarded_bytes: discarded,
  };
}

const isRunning = (proc) => proc.status === "running" || proc.status === "terminating";

function executionResult(proc) {
  const r = record(proc);
  return {
    ok: proc.status === "completed" && proc.exitCode === 0,
    status: proc.status,
    process_id: proc.id,
    exit_code: proc.exitCode,
    signal: proc.signal,
    timed_out: proc.timedOut,
    error_message: proc.errorMessage,
    stdout: r.stdout,
    stderr: r.stderr,
    combined_output: r.combined_output,
    stdout_bytes: r.stdout_bytes,
    stderr_bytes: r.stderr_bytes,
    combined_bytes: r.combined_bytes,
    stdout_path: r.stdout_path,
    stderr_path: r.stderr_path,
    combined_path: r.combined_path,
    last_output_at: r.last_output_at,
    output_truncated: r.output_truncated,
    discarded_bytes: r.discarded_bytes,
    response_payload: null,
  };
}

// Signals the process's group, led by its keeper. A group this daemon did not start is signalled only
// while its keeper still runs as recorded, so a reused pid is never hit.
function signalGroup(proc, signal) {
  if (!proc.pgid) return;
  if (proc.keeper === null && !keeperAlive(ledgerEntry(proc))) return;
  proc.lastSignal = signal;
  try {
    process.kill(-proc.pgid, signal);
  } catch {
    // already gone
  }
}

// How the process ended, from the keeper's "exit.json"; `keeperSignal` is what ended the keeper itself
// when this daemon saw it (a SIGKILL to the group ends both before anything is written).
function readExit(proc) {
  const outcome = readJsonFile(path.join(proc.logDir, "exit.json"));
  return isPlainObject(outcome) && outcome.id === proc.id ? outcome : null;
}

function finish(context, proc, keeperSignal = null) {
  if (!isRunning(proc)) return;
  const outcome = readExit(proc);
  proc.timers.forEach(clearTimeout);
  refreshSizes(proc);
  if (outcome) {
    proc.exitCode = Number.isInteger(outcome.code) ? outcome.code : null;
    proc.signal = typeof outcome.signal === "string" ? outcome.signal : null;
    if (typeof outcome.error === "string") proc.errorMessage = outcome.error;
  } else {
    proc.signal = keeperSignal ?? proc.lastSignal ?? null;
    proc.errorMessage ??= proc.signal === null ? "the process ended without a record of how" : null;
  }
  proc.endedAt = typeof outcome?.ended_at === "string" ? outcome.ended_at : nowIso();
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

function newProc(fields) {
  const proc = {
    pid: null,
    pgid: null,
    startTime: null,
    status: "running",
    exitCode: null,
    signal: null,
    endedAt: null,
    bytes: { stdout: 0, stderr: 0, combined: 0 },
    lastOutputAt: null,
    lastGrowthAt: Date.now(),
    errorMessage: null,
    timedOut: false,
    stopRequested: false,
    lastSignal: null,
    timers: [],
    keeper: null,
    history: null,
    deadline: null,
    timeoutMs: null,
    noOutputTimeoutMs: null,
    killAt: null,
    ...fields,
  };
  proc.logs = Object.fromEntries(STREAMS.map((stream) => [stream, path.join(proc.logDir, `${stream}.log`)]));
  proc.finished = new Promise((resolve) => (proc.resolveFinished = resolve));
  return proc;
}

// Starts a managed process under its keeper; resolves once it runs or failed to start.
export async function startManagedProcess(context, request) {
  const id = `proc-${crypto.randomUUID()}`;
  const logDir = path.join(context.paths.home, "logs", "processes", id);
  fs.mkdirSync(logDir, { recursive: true, mode: 0o700 });
  for (const stream of STREAMS) fs.writeFileSync(path.join(logDir, `${stream}.log`), "", { mode: 0o600 });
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
  processes.set(id, proc);

  const [program, args] = request.shell ? [request.shell, ["-c", [request.command, ...request.args].map(quote).join(" ")]] : [request.command, request.args];
  const keeper = spawn(process.execPath, [KEEPER, id, JSON.stringify({ program, args, cwd: request.cwd ?? context.paths.home, logDir })], {
    cwd: context.paths.home,
    env: childEnv(request.env),
    stdio: ["ignore", "ignore", "ignore", "ipc"],
    detached: true,
  });
  proc.keeper = keeper;
  proc.pgid = keeper.pid ?? null;
  proc.startTime = keeper.pid ? startTimeOf(keeper.pid) : null;
  keeper.on("error", () => {});

  const started = await new Promise((resolve) => {
    keeper.once("message", (message) => resolve(isPlainObject(message) ? message : { error: "the process keeper answered nonsense" }));
    keeper.once("exit", () => resolve({ error: "the process keeper ended before the process started" }));
    keeper.once("error", (error) => resolve({ error: error.message }));
  });
  if (Number.isInteger(started.pid)) {
    proc.pid = started.pid;
    proc.deadline = proc.timeoutMs ? Date.now() + proc.timeoutMs : null;
    // Our child: its end is heard at once, with the signal that ended it if nothing was written.
    keeper.once("exit", (_code, signal) => finish(context, proc, signal));
    if (keeper.exitCode !== null || keeper.signalCode !== null) finish(context, proc, keeper.signalCode);
    armTimers(proc);
    writeLedger();
  } else {
    proc.status = "failed";
    proc.errorMessage = String(started.error);
    proc.endedAt = nowIso();
    if (proc.history) finishRun(context, proc.history, { status: "failed", error: proc.errorMessage });
    proc.resolveFinished();
  }
  return proc;
}

function findProcess(params) {
  const id = text(params.processId, "processId");
  const proc = processes.get(id);
  if (!proc) throw new Error(`process_not_found:${id}`);
  return proc;
}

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

// Reads `maxBytes` of a log from `offset`, ending on a whole UTF-8 character.
function slice(proc, stream, offset, maxBytes) {
  const file = proc.logs[stream];
  let total = 0;
  try {
    total = fs.statSync(file).size;
  } catch {
    total = 0;
  }
  const start = Math.min(offset, total);
  let length = Math.min(maxBytes, total - start);
  let buffer = Buffer.alloc(0);
  if (length > 0) {
    buffer = Buffer.alloc(length);
    const fd = fs.openSync(file, "r");
    try {
      length = fs.readSync(fd, buffer, 0, length, start);
    } finally {
      fs.closeSync(fd);
    }
    buffer = buffer.subarray(0, length);
    if (start + length < total) {
      // Step back over a character cut in two; the next read starts at its first byte.
      let lead = buffer.length - 1;
      while (lead > 0 && buffer.length - lead < 4 && (buffer[lead] & 0xc0) === 0x80) lead -= 1;
      const b = buffer[lead];
      const need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
      if (lead > 0 && lead + need > buffer.length) buffer = buffer.subarray(0, lead);
    }
  }
  return {
    process_id: proc.id,
    stream,
    offset: start,
    next_offset: start + buffer.length,
    bytes_read: buffer.length,
    total_bytes: total,
    has_more: start + buffer.length < total || isRunning(proc),
    content: buffer.toString("utf8"),
    path: file,
    status: proc.status,
    exit_code: proc.exitCode,
    signal: proc.signal,
    timed_out: proc.timedOut,
    error_message: proc.errorMessage,
  };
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

// The rules: a detached process outlives any daemon; the others end with the daemon that follows them
// when it stops cleanly, and after a crash the next daemon ends them. A daemon that was replaced while
// it lived (stopped, or too slow to answer) hands all of its processes over to the one that replaced
// it, which lists them, can stop them and follows their end. Every daemon keeps a ledger of the
// processes it follows in the agent home (lib/ledger.mjs).
let ledgerFile = null;
let ledgerDaemon = null;

const ledgerEntry = (proc) => ({
  id: proc.id,
  pid: proc.pid,
  pgid: proc.pgid,
  startTime: proc.startTime,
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

const followed = (proc) => isRunning(proc) && proc.pgid && proc.startTime && proc.pid;

function writeLedger(keep = followed) {
  if (!ledgerFile) return;
  const entries = [...processes.values()].filter(keep).map(ledgerEntry);
  try {
    if (entries.length === 0 && keep !== followed) fs.rmSync(ledgerFile, { force: true });
    else writeJsonFileAtomic(ledgerFile, { daemon: ledgerDaemon, processes: entries });
  } catch {
    // the home is gone; nobody could take them over either
  }
}

const optionalText = (value) => (typeof value === "string" ? value : null);

// Takes over a process another daemon started: from here on this daemon lists it, stops it and
// follows its end, and finishes its history entry.
function adopt(context, entry) {
  const proc = newProc({
    id: entry.id,
    logDir: path.join(context.paths.home, "logs", "processes", entry.id),
    runKind: optionalText(entry.runKind) ?? "command",
    summary: optionalText(entry.summary) ?? "",
    skillName: optionalText(entry.skillName),
    command: optionalText(entry.command) ?? "",
    args: Array.isArray(entry.args) ? entry.args.filter((a) => typeof a === "string") : [],
    cwd: optionalText(entry.cwd),
    startedAt: optionalText(entry.startedAt) ?? nowIso(),
    detached: entry.detached === true,
    pid: Number.isInteger(entry.pid) ? entry.pid : entry.pgid,
    pgid: entry.pgid,
    startTime: entry.startTime,
    deadline: Number.isFinite(entry.deadline) ? entry.deadline : null,
    timeoutMs: Number.isInteger(entry.timeoutMs) ? entry.timeoutMs : null,
    noOutputTimeoutMs: Number.isInteger(entry.noOutputTimeoutMs) ? entry.noOutputTimeoutMs : null,
    stopRequested: entry.stopRequested === true,
    timedOut: entry.timedOut === true,
    errorMessage: optionalText(entry.errorMessage),
    killAt: Number.isFinite(entry.killAt) ? entry.killAt : null,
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
  processes.set(proc.id, proc);
  armTimers(proc);
  armKill(proc);
  return proc;
}

// The SIGKILL that follows a SIGTERM the process did not answer; its time is in the ledger, so a
// daemon that takes the process over keeps it.
function armKill(proc) {
  if (proc.killAt === null) return;
  proc.timers.push(setTimeout(() => isRunning(proc) && signalGroup(proc, "SIGKILL"), Math.max(0, proc.killAt - Date.now())));
}

// A process whose daemon crashed: this daemon ends it (TERM to its group, KILL a moment later) and
// follows it until its end is known, so its record and its run tell how it ended and why.
function endLeftover(context, entry) {
  const proc = adopt(context, {
    ...entry,
    stopRequested: true,
    errorMessage: optionalText(entry.errorMessage) ?? INTERRUPTED,
    killAt: Number.isFinite(entry.killAt) ? entry.killAt : Date.now() + KILL_GRACE_MS,
  });
  signalGroup(proc, "SIGTERM");
}

// What the other daemons' ledgers hold: the processes of a live daemon (one this daemon replaces) and
// the detached ones of a dead daemon are taken over; the others of a dead daemon are ended. One of a
// dead daemon that ended while no daemon followed it is taken over when its keeper wrote down how it
// ended, so that end is told.
function takeOver(context) {
  let changed = false;
  for (const ledger of readLedgers(context.paths.home, ledgerFile)) {
    const alive = daemonAlive(ledger.daemon);
    for (const entry of ledger.entries) {
      if (processes.has(entry.id)) continue;
      if (!keeperAlive(entry)) {
        if (alive || !endRecorded(context, entry)) continue;
        finish(context, adopt(context, entry));
      } else if (alive || entry.detached === true) adopt(context, entry);
      else endLeftover(context, entry);
      changed = true;
    }
    if (!alive) fs.rmSync(ledger.file, { force: true });
  }
  if (changed) writeLedger();
}

const endRecorded = (context, entry) => readExit({ id: entry.id, logDir: path.join(context.paths.home, "logs", "processes", entry.id) }) !== null;

// Processes this daemon, once replaced, still follows: those the daemon now named in runtime.json has
// not yet listed in its ledger. The others are its now, and this daemon lets them go without a signal.
function handOver(context) {
  const owner = readJsonFile(context.paths.runtime);
  const theirs = new Set();
  if (isPlainObject(owner) && Number.isInteger(owner.pid)) {
    const ledger = readJsonFile(path.join(context.paths.home, `processes.${owner.pid}.json`));
    if (isPlainObject(ledger) && Array.isArray(ledger.processes)) for (const entry of ledger.processes) if (isPlainObject(entry)) theirs.add(entry.id);
  }
  for (const proc of processes.values()) {
    if (!isRunning(proc) || !theirs.has(proc.id)) continue;
    proc.timers.forEach(clearTimeout);
    proc.keeper?.removeAllListeners("exit");
    proc.keeper?.unref();
    processes.delete(proc.id);
    // Whoever waits for it here is told where it went, rather than left hanging until this daemon leaves.
    proc.handedOver = true;
    proc.resolveFinished();
  }
  writeLedger();
  return [...processes.values()].filter(isRunning).length;
}

let followTimer = null;

export function init(context) {
  ledgerFile = path.join(context.paths.home, `processes.${process.pid}.json`);
  ledgerDaemon = { pid: process.pid, startTime: startTimeOf(process.pid) };
  context.state.adoptedRuns = new Set();
  takeOver(context);
  writeLedger();
  // Processes another daemon started end without telling this one: their keepers are watched, and a
  // daemon this one replaces may still start one before it notices, so its ledger is read again too.
  followTimer = setInterval(() => {
    // Only the daemon named in runtime.json takes over; one that resumes after it was replaced does not.
    if (context.state.replaced || readJsonFile(context.paths.runtime)?.pid !== process.pid) return;
    for (const proc of processes.values()) if (proc.adopted && isRunning(proc) && !keeperAlive(ledgerEntry(proc))) finish(context, proc);
    takeOver(context);
  }, FOLLOW_MS);
  context.state.handOver = () => handOver(context);
  process.on("exit", () => {
    clearInterval(followTimer);
    if (context.state.replaced) {
      // Whatever was not taken over yet stays in the ledger, for the daemon that replaced this one.
      writeLedger((proc) => followed(proc));
      return;
    }
    for (const proc of processes.values()) if (followed(proc) && !proc.detached) signalGroup(proc, "SIGTERM");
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

  list_processes: async () => [...processes.values()].map(record),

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
    if (!["stdout", "stderr", "combined"].includes(stream)) throw new Error(`invalid_stream:${stream}`);
    const maxBytes = optionalCount(params.maxBytes, "maxBytes") ?? DEFAULT_SLICE_BYTES;
    if (isRunning(proc)) refreshSizes(proc);
    let offset = optionalCount(params.offset, "offset");
    if (offset === null) offset = Math.max(0, proc.bytes[stream] - maxBytes); // no offset: the tail
    return slice(proc, stream, offset, maxBytes);
  },

  stop_process: async (params) => {
    const proc = findProcess(params);
    const signal = params.signal ?? "SIGTERM";
    if (typeof signal !== "string" || !Object.hasOwn(os.constants.signals, signal)) throw new Error(`invalid_signal:${signal}`);
    if (isRunning(proc) && proc.pgid) {
      proc.stopRequested = true;
      proc.status = "terminating";
      signalGroup(proc, signal);
      writeLedger();
    }
    return record(proc);
  },

  run_local_command: async (params, context) => runToEnd(context, withHistory(context, commandRequest(params, "command"), "command")),

  run_skill: async (params, context) => runToEnd(context, withHistory(context, skillRequest(context, params), "invoke_skill")),
};
