// Actions that reach this machine from the paired account wait here for the user's approval. The
// daemon's rule: every remote action needs approval before it runs. "submit_remote_action" is the
// door through which such an action arrives (the account's connection, or a test).
import crypto from "node:crypto";
import { beginRun, finishRun, listRuns, nowIso, updateRun } from "../lib/history.mjs";
import { startManagedProcess } from "./processes.mjs";

const pending = new Map();

export function init(context) {
  context.state.approvalCount = () => pending.size;
}

async function carryOut(context, approval) {
  if (approval.kind === "command") {
    const payload = approval.payload;
    const proc = await startManagedProcess(context, {
      runKind: "remote",
      command: payload.command,
      args: payload.args,
      cwd: payload.cwd ?? null,
      env: {},
      shell: null,
      summary: approval.summary,
      history: approval.history,
    });
    return { process_id: proc.id };
  }
  finishRun(context, approval.history, { status: "completed", response: { approved: true } });
  return {};
}

export const methods = {
  submit_remote_action: async (params, context) => {
    const kind = typeof params.kind === "string" && params.kind !== "" ? params.kind : null;
    if (!kind) throw new Error("invalid_params:kind must be a string");
    const payload = params.payload ?? {};
    if (kind === "command") {
      if (typeof payload.command !== "string" || payload.command === "") throw new Error("invalid_params:payload.command must be a string");
      if (payload.args !== undefined && (!Array.isArray(payload.args) || payload.args.some((a) => typeof a !== "string"))) {
        throw new Error("invalid_params:payload.args must be a list of strings");
      }
      payload.args = payload.args ?? [];
    }
    const runId = `remote-${crypto.randomUUID()}`;
    const traceId = typeof params.traceId === "string" ? params.traceId : null;
    const summary =
      typeof params.summary === "string" && params.summary !== "" ? params.summary : kind === "command" ? [payload.command, ...payload.args].join(" ") : kind;
    const approval = {
      id: `approval-${crypto.randomUUID()}`,
      run_id: runId,
      trace_id: traceId,
      created_at: nowIso(),
      kind,
      summary,
      payload,
    };
    approval.history = beginRun(context, {
      source: "remote",
      runType: kind,
      summary,
      request: payload,
      runId,
      traceId,
      status: "approval_required",
    });
    pending.set(approval.id, approval);
    const { history, ...visible } = approval;
    return visible;
  },

  list_approvals: async () => [...pending.values()].map(({ history, ...visible }) => visible),

  resolve_approval: async (params, context) => {
    const id = params.approvalId;
    const decision = params.decision;
    if (decision !== "approve" && decision !== "deny") throw new Error(`invalid_decision:${decision}`);
    const approval = pending.get(id);
    if (!approval) throw new Error(`approval_not_found:${id}`);
    pending.delete(id);
    if (decision === "deny") {
      finishRun(context, approval.history, { status: "canceled", error: "denied by the user" });
      return { ok: true, approval_id: id, decision, status: "denied" };
    }
    updateRun(context, approval.history, { status: "running" });
    const outcome = await carryOut(context, approval);
    return { ok: true, approval_id: id, decision, status: "approved", ...outcome };
  },

  list_run_history: async (params, context) => {
    const limit = params.limit ?? 20;
    if (!Number.isInteger(limit) || limit < 0) throw new Error("invalid_params:limit must be a non-negative integer");
    return listRuns(context, limit);
  },
};
