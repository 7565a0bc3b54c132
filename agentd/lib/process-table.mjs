// The daemon's table of managed processes and the records it reports of them. A process's output is in
// log files under "logs/processes/<id>", written by its keeper; what the table knows of them it learns
// from their sizes, for as long as the keeper writes (past the direct child's end, while something it
// left behind still writes to its output).
import fs from "node:fs";
import path from "node:path";

export const STREAMS = ["stdout", "stderr", "combined"];
// Output shown in a record per stream: the end of its log.
const PREVIEW_BYTES = 64 * 1024;

export const isRunning = (proc) => proc.status === "running" || proc.status === "terminating";
// Whether the keeper may still add to the logs.
export const logOpen = (proc) => isRunning(proc) || !proc.keeperGone;

export function newProc(fields, now = Date.now) {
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
    lastGrowthAt: now(),
    errorMessage: null,
    timedOut: false,
    stopRequested: false,
    lastSignal: null,
    timers: [],
    keeper: null,
    keeperGone: false,
    // Members of its group other than the keeper live (the direct child, or what it left running).
    groupRunning: true,
    // The group was seen empty: its id may be anyone's from then on, so it is never signalled again.
    groupGone: false,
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

// The logs are written by the process's keeper; what the daemon knows of them it learns from their size.
export function refreshSizes(proc, now = Date.now) {
  for (const stream of STREAMS) {
    try {
      const stat = fs.statSync(proc.logs[stream]);
      if (stream === "combined" && stat.size > proc.bytes.combined) {
        proc.lastOutputAt = stat.mtime.toISOString();
        proc.lastGrowthAt = now();
      }
      proc.bytes[stream] = Math.max(proc.bytes[stream], stat.size);
    } catch {
      // the log is gone; keep what was known
    }
  }
}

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

function previews(proc) {
  if (proc.finalPreviews) return proc.finalPreviews;
  const open = logOpen(proc);
  if (open) refreshSizes(proc);
  const texts = Object.fromEntries(STREAMS.map((stream) => [stream, tailOf(proc.logs[stream], proc.bytes[stream])]));
  if (!open) proc.finalPreviews = texts;
  return texts;
}

export function record(proc) {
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
    // After the direct child's end: what it started in its group still runs (stop_process ends it).
    group_running: !isRunning(proc) && proc.groupRunning && !proc.groupGone,
  };
}

export function executionResult(proc) {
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

// Reads `maxBytes` of a log from `offset`, ending on a whole UTF-8 character. More may follow while the
// keeper still writes, after the direct child's end too.
export function slice(proc, stream, offset, maxBytes) {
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
    has_more: start + buffer.length < total || logOpen(proc),
    content: buffer.toString("utf8"),
    path: file,
    status: proc.status,
    exit_code: proc.exitCode,
    signal: proc.signal,
    timed_out: proc.timedOut,
    error_message: proc.errorMessage,
  };
}

// The processes this daemon reports, by id.
export class ProcessTable {
  #procs = new Map();

  add(proc) {
    this.#procs.set(proc.id, proc);
    return proc;
  }

  has(id) {
    return this.#procs.has(id);
  }

  get(id) {
    const proc = this.#procs.get(id);
    if (!proc) throw new Error(`process_not_found:${id}`);
    return proc;
  }

  delete(id) {
    this.#procs.delete(id);
  }

  all() {
    return [...this.#procs.values()];
  }

  // Those whose end, output and group are all over since before `before` (a time in ms): their logs
  // may go, and they with them.
  settledBefore(before) {
    return this.all().filter((proc) => !logOpen(proc) && (!proc.groupRunning || proc.groupGone) && proc.settledAt !== undefined && proc.settledAt < before);
  }
}
