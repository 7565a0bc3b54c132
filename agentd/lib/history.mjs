// The run history: one entry per command, skill, process, tool call or remote action, newest last,
// kept in the agent home ("run-history.json") so it survives a restart of the daemon. Entries hold
// bounded excerpts, never whole outputs or results: the file is rewritten on every change and read
// back whole by the page.
import crypto from "node:crypto";
import path from "node:path";
import { isPlainObject, readJsonFile, writeFileAtomic } from "./files.mjs";

const KEEP = 200;
// A request or response whose JSON is longer than this is kept as {truncated, bytes, excerpt}.
export const PAYLOAD_CHARS = 8192;
const EXCERPT_CHARS = 4096;
// Output keeps its end, an error text its start.
const OUTPUT_CHARS = 8192;
const ERROR_CHARS = 4096;
const UNFINISHED = { running: "failed", terminating: "failed", queued: "failed", approval_required: "canceled", pending_approval: "canceled" };
export const INTERRUPTED = "interrupted: the daemon stopped before the run ended";

export function boundedPayload(value) {
  if (value === null || value === undefined) return null;
  const text = JSON.stringify(value);
  if (text === undefined || text.length <= PAYLOAD_CHARS) return value;
  return { truncated: true, bytes: Buffer.byteLength(text), excerpt: text.slice(0, EXCERPT_CHARS) };
}

const boundedOutput = (text) => (typeof text === "string" && text.length > OUTPUT_CHARS ? text.slice(-OUTPUT_CHARS) : (text ?? null));
const boundedError = (text) => (typeof text === "string" && text.length > ERROR_CHARS ? `${text.slice(0, ERROR_CHARS)}…` : (text ?? null));

function bounded(entry) {
  return {
    ...entry,
    request_payload: boundedPayload(entry.request_payload),
    response_payload: boundedPayload(entry.response_payload),
    stdout: boundedOutput(entry.stdout),
    stderr: boundedOutput(entry.stderr),
    error_message: boundedError(entry.error_message),
  };
}

function historyFile(paths) {
  return path.join(paths.home, "run-history.json");
}

function load(context) {
  if (!context.state.history) {
    const stored = readJsonFile(historyFile(context.paths), []);
    context.state.history = Array.isArray(stored) ? stored.filter(isPlainObject).map(bounded) : [];
  }
  return context.state.history;
}

function save(context) {
  if (context.state.replaced) return; // another daemon owns the home now
  const history = load(context);
  if (history.length > KEEP) history.splice(0, history.length - KEEP);
  writeFileAtomic(historyFile(context.paths), JSON.stringify(history));
}

// Read at start: runs that an earlier daemon left unfinished (it was killed) end as interrupted, and
// entries written whole by older daemons are cut down, so the file heals.
// Runs of processes this daemon took over are still under way (context.state.adoptedRuns).
export function openHistory(context) {
  const history = load(context);
  const adopted = context.state.adoptedRuns ?? new Set();
  for (const entry of history) {
    if (!Object.hasOwn(UNFINISHED, entry.status) || adopted.has(entry.id)) continue;
    Object.assign(entry, { status: UNFINISHED[entry.status], error_message: entry.error_message ?? INTERRUPTED, completed_at: nowIso() });
  }
  save(context);
}

export const nowIso = () => new Date().toISOString();

// Starts an entry and returns it; `finishRun` completes it.
export function beginRun(context, { source = "local", runType, summary, request, runId = null, traceId = null, status = "running" }) {
  const entry = {
    id: `run-${crypto.randomUUID()}`,
    run_id: runId,
    trace_id: traceId,
    source,
    run_type: runType,
    status,
    summary,
    request_payload: boundedPayload(request ?? {}),
    response_payload: null,
    stdout: null,
    stderr: null,
    error_message: null,
    started_at: nowIso(),
    completed_at: null,
  };
  load(context).push(entry);
  save(context);
  return entry;
}

export function updateRun(context, entry, change) {
  Object.assign(entry, bounded({ ...entry, ...change }));
  save(context);
}

export function finishRun(context, entry, { status, response = null, stdout = null, stderr = null, error = null }) {
  updateRun(context, entry, {
    status,
    response_payload: response,
    stdout,
    stderr,
    error_message: error,
    completed_at: nowIso(),
  });
}

export const findRun = (context, id) => load(context).find((entry) => entry.id === id) ?? null;

// Newest first, at most `limit` entries.
export function listRuns(context, limit) {
  return load(context).slice().reverse().slice(0, limit);
}
