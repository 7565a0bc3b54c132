"use client";

// The page's one live process session, as the page renders it: the controller in process-follower.ts
// holds the state and the one cancel handle per process; this hook gives it to React.
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import {
  getLocalProcess,
  type LocalCommandExecutionResult,
  type LocalManagedProcess,
  pollLocalProcessOutput,
  readLocalProcessLog,
  startLocalProcess,
  startLocalSkillProcess,
  stopLocalProcess,
  waitLocalProcess,
} from "@/lib/native/local-agent";
import { isLocalProcessGroupRunning, isTerminalLocalProcessStatus } from "@/lib/native/local-process";
import { type ProcessCalls, ProcessFollower } from "@/components/local-runtime/process-follower";

export {
  appendPreview,
  LOCAL_PROCESS_RETRY_DELAYS_MS,
  LOCAL_PROCESS_UNKNOWN_STATUS,
  resultFromProcess,
  tailOffset,
} from "@/components/local-runtime/process-follower";

export type StartCommandInput = {
  command: string;
  args?: string[];
  cwd?: string;
  env?: Record<string, string>;
  timeoutMs?: number;
  noOutputTimeoutMs?: number;
  detached?: boolean;
};
export type StartSkillInput = { name: string; args?: string[]; timeoutMs?: number; noOutputTimeoutMs?: number };

export type LocalProcessSession = {
  processInfo: LocalManagedProcess | null;
  result: LocalCommandExecutionResult | null;
  output: string;
  hiddenOutputCount: number;
  error: string | null;
  launchingKind: "command" | "skill" | null;
  isAttaching: boolean;
  loadingLogTail: boolean;
  activeStatus: string | null;
  processId: string | null;
  attachedRunKind: string | null;
  attachedSummary: string | null;
  attachedSkillName: string | null;
  combinedPath: string | null;
  combinedBytes: number;
  exitCode: number | null;
  signal: string | null;
  // Why it ended, once the status shown is an end (null while it runs).
  endReason: string | null;
  lastOutputAt: string | null;
  isAttachedBusy: boolean;
  // The process ended, but what it started in its group still runs.
  groupRunning: boolean;
  canStopAttached: boolean;
  canClearSession: boolean;
  startCommand: (input: StartCommandInput) => Promise<LocalManagedProcess | undefined>;
  startSkill: (input: StartSkillInput) => Promise<LocalManagedProcess | undefined>;
  attachToProcess: (processId: string) => Promise<LocalManagedProcess | undefined>;
  stopAttachedProcess: (signal?: string) => Promise<void>;
  reloadLogTail: () => Promise<void>;
  clearSession: () => void;
};

const bridgeCalls: ProcessCalls = {
  start: (launch) => launch(),
  get: (id) => getLocalProcess(id),
  wait: (id) => waitLocalProcess(id),
  poll: (id, cursor, maxBytes) => pollLocalProcessOutput(id, { cursor, maxBytes }),
  readLog: (id, offset, maxBytes) => readLocalProcessLog(id, { stream: "combined", offset, maxBytes }),
  stop: (id, signal) => stopLocalProcess(id, signal),
};

export function useLocalProcessSession({
  onProcessSettled,
  retryDelaysMs,
}: { onProcessSettled?: () => Promise<void> | void; retryDelaysMs?: readonly number[] } = {}): LocalProcessSession {
  const [follower] = useState(() => new ProcessFollower(bridgeCalls));
  useEffect(() => {
    follower.configure({ onSettled: onProcessSettled, retryDelaysMs });
  }, [follower, onProcessSettled, retryDelaysMs]);
  // Leaving the page stops following (strict mode's rehearsal happens before anything is followed).
  useEffect(() => () => follower.dispose(), [follower]);
  const state = useSyncExternalStore(follower.subscribe, follower.getState, follower.getState);

  const actions = useMemo(
    () => ({
      startCommand: (input: StartCommandInput) =>
        follower.startCommand(() =>
          startLocalProcess(input.command, {
            args: input.args ?? [],
            cwd: input.cwd,
            env: input.env ?? {},
            timeoutMs: input.timeoutMs,
            noOutputTimeoutMs: input.noOutputTimeoutMs,
            detached: input.detached ?? false,
          }),
        ),
      startSkill: (input: StartSkillInput) =>
        follower.startSkill(() =>
          startLocalSkillProcess(input.name, { args: input.args ?? [], timeoutMs: input.timeoutMs, noOutputTimeoutMs: input.noOutputTimeoutMs }),
        ),
      attachToProcess: (processId: string) => follower.attachTo(processId),
      stopAttachedProcess: (signal?: string) => follower.stop(signal),
      reloadLogTail: () => follower.reloadLogTail(),
      clearSession: () => follower.clear(),
    }),
    [follower],
  );

  return useMemo(() => {
    const { info: processInfo, result, preview, error } = state;
    const activeStatus = result?.status ?? processInfo?.status ?? null;
    const processId = processInfo?.id ?? result?.process_id ?? null;
    const groupRunning = isLocalProcessGroupRunning(processInfo);
    const isAttachedBusy = processInfo !== null && (!isTerminalLocalProcessStatus(activeStatus) || groupRunning);
    // From the same answers as the status: a poll may tell the end (and why) before the wait's answer.
    const endReason = isTerminalLocalProcessStatus(activeStatus) ? (result?.error_message ?? processInfo?.error_message ?? null) : null;
    return {
      processInfo,
      result,
      output: preview.output,
      hiddenOutputCount: preview.hidden,
      error,
      launchingKind: state.phase === "launching" ? state.launchingKind : null,
      isAttaching: state.phase === "attaching",
      loadingLogTail: state.loadingLogTail,
      activeStatus,
      processId,
      attachedRunKind: processInfo?.run_kind ?? null,
      attachedSummary: processInfo?.summary ?? null,
      attachedSkillName: processInfo?.skill_name ?? null,
      combinedPath: result?.combined_path ?? processInfo?.combined_path ?? null,
      combinedBytes: result?.combined_bytes ?? processInfo?.combined_bytes ?? 0,
      exitCode: result?.exit_code ?? processInfo?.exit_code ?? null,
      signal: result?.signal ?? processInfo?.signal ?? null,
      endReason,
      lastOutputAt: result?.last_output_at ?? processInfo?.last_output_at ?? null,
      isAttachedBusy,
      groupRunning,
      canStopAttached: Boolean(processInfo?.id) && isAttachedBusy,
      canClearSession: preview.output !== "" || error !== null || processId !== null || result !== null,
      ...actions,
    };
  }, [state, actions]);
}
