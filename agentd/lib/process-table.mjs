// The daemon's table of managed processes and the records it reports of them. A process's output is
// kept by its keeper in its log folder ("logs/processes/<id>"), read back through process-log.mjs with
// the process's secret; the keeper goes on logging past the direct child's end while something it left
// behind still runs or writes, and the table reads on until the keeper is done.
import { readSlice, readState, readTail, STREAMS } from "./process-log.mjs";

export { STREAMS };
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
    secret: null,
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
    // Members of its group live (the direct child, or what it left running).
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
  proc.finished = new Promise((resolve) => (proc.resolveFinished = resolve));
  return proc;
}

// What the keeper's signed record says of the logs' sizes and of its own phase.
export function refreshSizes(proc, now = Date.now) {
  const state = proc.secret ? readState(proc.logDir, proc.secret) : null;
  if (!state) return null;
  if (state.sizes.combined > proc.bytes.combined) {
    proc.lastOutputAt = state.lastOutputAt ?? new Date(now()).toISOString();
    proc.lastGrowthAt = now();
  }
  for (const stream of STREAMS) proc.bytes[stream] = Math.max(proc.bytes[stream], state.sizes[stream]);
  return state;
}

function tails(proc) {
  if (proc.finalTails) return proc.finalTails;
  const open = logOpen(proc);
  if (open) refreshSizes(proc);
  const empty = { text: "", bytes: Buffer.alloc(0), totalBytes: 0 };
  const read = (stream) => {
    try {
      return readTail(proc.logDir, stream, PREVIEW_BYTES);
    } catch {
      return empty;
    }
  };
  const texts = Object.fromEntries(STREAMS.map((stream) => [stream, read(stream)]));
  if (!open) proc.finalTails = texts;
  return texts;
}

export function record(proc) {
  const tail = tails(proc);
  const discarded = Math.max(0, tail.combined.totalBytes - tail.combined.bytes.length);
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
    stdout: tail.stdout.text,
    stderr: tail.stderr.text,
    combined_output: tail.combined.text,
    stdout_bytes: proc.bytes.stdout,
    stderr_bytes: proc.bytes.stderr,
    combined_bytes: proc.bytes.combined,
    // The keeper logs both streams, tagged, in one folder.
    stdout_path: null,
    stderr_path: null,
    combined_path: proc.logDir,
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
// keeper still logs, after the direct child's end too.
export function slice(proc, stream, offset, maxBytes) {
  let piece = { offset: 0, nextOffset: 0, bytes: Buffer.alloc(0), totalBytes: 0, hasMore: false, text: "" };
  try {
    piece = readSlice(proc.logDir, stream, offset, maxBytes);
  } catch (error) {
    if (String(error?.message).startsWith("invalid_stream:")) throw error;
    // no log yet, or gone: nothing to read
  }
  return {
    process_id: proc.id,
    stream,
    offset: piece.offset,
    next_offset: piece.nextOffset,
    bytes_read: piece.bytes.length,
    total_bytes: piece.totalBytes,
    has_more: piece.hasMore || logOpen(proc),
    content: piece.text,
    path: proc.logDir,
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
