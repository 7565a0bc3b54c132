// The run history: one entry per command, skill, process, tool call or remote action, newest last,
// kept in the agent home ("run-history.json") so it survives a restart of the daemon.
import crypto from "node:crypto";
import path from "node:path";
import { readJsonFile, writeJsonFileAtomic } from "./files.mjs";

const KEEP = 200;

function historyFile(paths) {
  return path.join(paths.home, "run-history.json");
}

function load(context) {
  if (!context.state.history) {
    const stored = readJsonFile(historyFile(context.paths), []);
    context.state.history = Array.isArray(stored) ? stored : [];
  }
  return context.state.history;
}

function save(context) {
  const history = load(context);
  if (history.length > KEEP) history.splice(0, history.length - KEEP);
  writeJsonFileAtomic(historyFile(context.paths), history);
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
    request_payload: request ?? {},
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
  Object.assign(entry, change);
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

// Newest first, at most `limit` entries.
export function listRuns(context, limit) {
  return load(context).slice().reverse().slice(0, limit);
}
