// Managed processes: real child processes with their output kept in log files under the agent home
// ("logs/processes/<id>"), read back by cursor, waited for, stopped with signals; and the one-shot
// runs of a command or a skill built on them.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { beginRun, finishRun, nowIso } from "../lib/history.mjs";
import { isPlainObject, readJsonFile, writeJsonFileAtomic } from "../lib/files.mjs";
import { checkSkillName, skillInvocation } from "../lib/skills.mjs";

// Output kept in memory per stream for the record; the log files keep everything.
const PREVIEW_BYTES = 64 * 1024;
const DEFAULT_SLICE_BYTES = 64 * 1024;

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

class Preview {
  constructor() {
    this.chunks = [];
    this.size = 0;
    this.discarded = 0;
  }
  push(buffer) {
    this.chunks.push(buffer);
    this.size += buffer.length;
    while (this.size > PREVIEW_BYTES && this.chunks.length > 0) {
      const over = this.size - PREVIEW_BYTES;
      const first = this.chunks[0];
      if (first.length <= over) {
        this.chunks.shift();
        this.size -= first.length;
        this.discarded += first.length;
      } else {
        this.chunks[0] = first.subarray(over);
        this.size -= over;
        this.discarded += over;
      }
    }
  }
  text() {
    return Buffer.concat(this.chunks).toString("utf8");
  }
}

function record(proc) {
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
    stdout: proc.previews.stdout.text(),
    stderr: proc.previews.stderr.text(),
    combined_output: proc.previews.combined.text(),
    stdout_bytes: proc.bytes.stdout,
    stderr_bytes: proc.bytes.stderr,
    combined_bytes: proc.bytes.combined,
    stdout_path: proc.logs.stdout,
    stderr_path: proc.logs.stderr,
    combined_path: proc.logs.combined,
    last_output_at: proc.lastOutputAt,
    error_message: proc.errorMessage,
    timed_out: proc.timedOut,
    output_truncated: proc.previews.combined.discarded > 0,
    discarded_bytes: proc.previews.combined.discarded,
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

function signalGroup(proc, signal) {
  if (!proc.pid) return;
  try {
    process.kill(-proc.pid, signal);
  } catch {
    try {
      process.kill(proc.pid, signal);
    } catch {
      // already gone
    }
  }
}

// Starts a managed process; resolves once it runs or failed to start.
export async function startManagedProcess(context, request) {
  const id = `proc-${crypto.randomUUID()}`;
  const logDir = path.join(context.paths.home, "logs", "processes", id);
  fs.mkdirSync(logDir, { recursive: true, mode: 0o700 });
  const logs = {
    stdout: path.join(logDir, "stdout.log"),
    stderr: path.join(logDir, "stderr.log"),
    combined: path.join(logDir, "combined.log"),
  };
  for (const file of Object.values(logs)) fs.writeFileSync(file, "", { mode: 0o600 });
  const proc = {
    id,
    runKind: request.runKind,
    summary: request.summary ?? [request.command, ...request.args].join(" "),
    skillName: request.skillName ?? null,
    pid: null,
    command: request.command,
    args: request.args,
    cwd: request.cwd,
    status: "running",
    exitCode: null,
    signal: null,
    startedAt: nowIso(),
    endedAt: null,
    previews: { stdout: new Preview(), stderr: new Preview(), combined: new Preview() },
    bytes: { stdout: 0, stderr: 0, combined: 0 },
    logs,
    lastOutputAt: null,
    errorMessage: null,
    timedOut: false,
    stopRequested: false,
    detached: request.detached === true,
    waiters: [],
    timers: [],
    history: request.history ?? null,
  };
  processes.set(id, proc);

  const [program, argv] = request.shell ? [request.shell, ["-c", [request.command, ...request.args].map(quote).join(" ")]] : [request.command, request.args];
  const child = spawn(program, argv, {
    cwd: request.cwd ?? context.paths.home,
    env: childEnv(request.env),
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  proc.child = child;

  let noOutputTimer = null;
  const armNoOutput = () => {
    if (!request.noOutputTimeoutMs) return;
    clearTimeout(noOutputTimer);
    noOutputTimer = setTimeout(() => expire(`no output for ${request.noOutputTimeoutMs} ms`), request.noOutputTimeoutMs);
    proc.timers.push(noOutputTimer);
  };
  const expire = (why) => {
    if (!isRunning(proc)) return;
    proc.timedOut = true;
    proc.errorMessage = `timed out: ${why}`;
    proc.status = "terminating";
    signalGroup(proc, "SIGTERM");
    proc.timers.push(setTimeout(() => signalGroup(proc, "SIGKILL"), 2000));
  };
  const onData = (stream) => (chunk) => {
    for (const name of [stream, "combined"]) {
      fs.appendFileSync(logs[name], chunk);
      proc.previews[name].push(chunk);
      proc.bytes[name] += chunk.length;
    }
    proc.lastOutputAt = nowIso();
    armNoOutput();
  };
  child.stdout.on("data", onData("stdout"));
  child.stderr.on("data", onData("stderr"));

  const finished = new Promise((resolve) => {
    let outputs = 2;
    let exit = null;
    const settle = () => {
      if (outputs > 0 || exit === null) return;
      proc.timers.forEach(clearTimeout);
      proc.exitCode = exit.code;
      proc.signal = exit.signal;
      proc.endedAt = nowIso();
      if (proc.timedOut) proc.status = "timed_out";
      else if (proc.stopRequested) proc.status = "terminated";
      else if (exit.code === 0) proc.status = "completed";
      else if (exit.code === null) proc.status = "terminated";
      else proc.status = "failed";
      writeLedger();
      resolve();
    };
    for (const stream of [child.stdout, child.stderr])
      stream.on("close", () => {
        outputs -= 1;
        settle();
      });
    child.on("exit", (code, signal) => {
      exit = { code, signal };
      settle();
    });
  });
  proc.finished = finished.then(() => {
    if (proc.history) {
      const r = record(proc);
      finishRun(context, proc.history, {
        status: proc.status,
        response: { process_id: proc.id, exit_code: proc.exitCode, signal: proc.signal, timed_out: proc.timedOut },
        stdout: r.stdout,
        stderr: r.stderr,
        error: proc.errorMessage,
      });
    }
  });

  await new Promise((resolve) => {
    child.once("spawn", () => {
      proc.pid = child.pid;
      proc.startTime = startTimeOf(child.pid);
      writeLedger();
      resolve();
    });
    child.once("error", (error) => {
      proc.status = "failed";
      proc.errorMessage = error.message;
      proc.endedAt = nowIso();
      proc.timers.forEach(clearTimeout);
      if (proc.history) finishRun(context, proc.history, { status: "failed", error: error.message });
      resolve();
    });
  });
  if (proc.pid) {
    if (request.timeoutMs) proc.timers.push(setTimeout(() => expire(`${request.timeoutMs} ms`), request.timeoutMs));
    armNoOutput();
  }
  return proc;
}

function findProcess(params) {
  const id = text(params.processId, "processId");
  const proc = processes.get(id);
  if (!proc) throw new Error(`process_not_found:${id}`);
  return proc;
}

async function waitFor(proc, timeoutMs) {
  if (!isRunning(proc) || !proc.pid) return;
  const ended = proc.finished;
  if (timeoutMs === null) return ended;
  let timer;
  await Promise.race([ended, new Promise((resolve) => (timer = setTimeout(resolve, timeoutMs)))]);
  clearTimeout(timer);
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

// One rule for detached processes: the daemon lets them go, whether it stops cleanly or crashes (the
// next daemon leaves them alone too). The others end with the daemon that started them: on a clean
// stop it ends them itself, after a crash the next daemon does (from the ledger below). A daemon that
// another one replaced while it lived keeps its processes until they end (see larkspan-agentd.mjs).
process.on("exit", () => {
  for (const proc of processes.values()) if (isRunning(proc) && !proc.detached) signalGroup(proc, "SIGTERM");
  if (ledgerFile) fs.rmSync(ledgerFile, { force: true });
});

// The pids of this daemon's running processes that are not detached, in a ledger of its own in the
// agent home ("processes.<daemon pid>.json", with the daemon's own pid and start time), so that a
// daemon started after a crash of this one can end what it left behind, which nobody could list or
// stop any more, while a daemon started as this one still lives leaves them to it. A pid is stored
// with the process's start time, so a pid the system has handed to another process since is never
// signalled. "processes.json" is the one ledger of older daemons.
let ledgerFile = null;
const LEDGER_NAME = /^processes(\.[0-9]+)?\.json$/;

function startTimeOf(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19] ?? null;
  } catch {
    return null;
  }
}

const ledgerAlive = (entry) => Number.isInteger(entry?.pid) && entry.pid > 1 && startTimeOf(entry.pid) === entry.startTime;

function writeLedger() {
  if (!ledgerFile) return;
  const entries = [...processes.values()]
    .filter((proc) => isRunning(proc) && !proc.detached && proc.pid && proc.startTime)
    .map((proc) => ({ id: proc.id, pid: proc.pid, startTime: proc.startTime }));
  try {
    writeJsonFileAtomic(ledgerFile, { daemon: { pid: process.pid, startTime: startTimeOf(process.pid) }, processes: entries });
  } catch {
    // the home is gone; nothing to end later either
  }
}

function endLeftovers(home) {
  let names = [];
  try {
    names = fs.readdirSync(home).filter((name) => LEDGER_NAME.test(name));
  } catch {
    return;
  }
  const left = [];
  for (const name of names) {
    const file = path.join(home, name);
    if (file === ledgerFile) continue;
    const ledger = readJsonFile(file, []);
    // A daemon that still lives keeps its own.
    if (isPlainObject(ledger) && ledgerAlive(ledger.daemon)) continue;
    const entries = Array.isArray(ledger) ? ledger : isPlainObject(ledger) && Array.isArray(ledger.processes) ? ledger.processes : [];
    left.push(...entries.filter(ledgerAlive));
    fs.rmSync(file, { force: true });
  }
  for (const entry of left) signalGroup(entry, "SIGTERM");
  if (left.length > 0) setTimeout(() => left.filter(ledgerAlive).forEach((entry) => signalGroup(entry, "SIGKILL")), 2000);
}

export function init(context) {
  ledgerFile = path.join(context.paths.home, `processes.${process.pid}.json`);
  endLeftovers(context.paths.home);
  writeLedger();
  // How many processes that end with this daemon still run.
  context.state.ownProcessesRunning = () => [...processes.values()].filter((proc) => isRunning(proc) && !proc.detached).length;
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
    let offset = optionalCount(params.offset, "offset");
    if (offset === null) offset = Math.max(0, proc.bytes[stream] - maxBytes); // no offset: the tail
    return slice(proc, stream, offset, maxBytes);
  },

  stop_process: async (params) => {
    const proc = findProcess(params);
    const signal = params.signal ?? "SIGTERM";
    if (typeof signal !== "string" || !Object.hasOwn(os.constants.signals, signal)) throw new Error(`invalid_signal:${signal}`);
    if (isRunning(proc) && proc.pid) {
      proc.stopRequested = true;
      proc.status = "terminating";
      signalGroup(proc, signal);
    }
    return record(proc);
  },

  run_local_command: async (params, context) => runToEnd(context, withHistory(context, commandRequest(params, "command"), "command")),

  run_skill: async (params, context) => runToEnd(context, withHistory(context, skillRequest(context, params), "invoke_skill")),
};
