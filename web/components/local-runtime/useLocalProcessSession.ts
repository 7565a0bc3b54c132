"use client";

// The page's one live process session: at most one managed process attached, its output polled into a
// bounded preview, its end awaited and drained. A daemon can be replaced while a process runs (the program
// starts another when one stops answering, and the new one takes the processes over), so a failed poll or
// wait is tried again after a growing pause; the session lets go only with the failure shown and the
// process no longer marked as running.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  getLocalProcess,
  type LocalCommandExecutionResult,
  type LocalManagedProcess,
  type LocalProcessOutputSlice,
  pollLocalProcessOutput,
  readLocalProcessLog,
  startLocalProcess,
  startLocalSkillProcess,
  stopLocalProcess,
  waitLocalProcess,
} from "@/lib/native/local-agent";
import {
  formatLocalProcessError,
  isTerminalLocalProcessStatus,
  LOCAL_PROCESS_LOG_TAIL_MAX_BYTES,
  LOCAL_PROCESS_MAX_PREVIEW_CHARS,
  LOCAL_PROCESS_POLL_INTERVAL_MS,
  LOCAL_PROCESS_POLL_MAX_BYTES,
} from "@/lib/native/local-process";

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
  lastOutputAt: string | null;
  isAttachedBusy: boolean;
  canStopAttached: boolean;
  canClearSession: boolean;
  startCommand: (input: StartCommandInput) => Promise<LocalManagedProcess | undefined>;
  startSkill: (input: StartSkillInput) => Promise<LocalManagedProcess | undefined>;
  attachToProcess: (processId: string) => Promise<LocalManagedProcess | undefined>;
  stopAttachedProcess: (signal?: string) => Promise<void>;
  reloadLogTail: () => Promise<void>;
  clearSession: () => void;
};

const present = <T>(value: T | null | undefined): value is T => value !== undefined && value !== null;

// The pauses before each new try of a poll or a wait that failed: about half a minute in all, longer than
// a daemon takes to be started again.
export const LOCAL_PROCESS_RETRY_DELAYS_MS: readonly number[] = [500, 1000, 2000, 4000, 5000, 5000, 5000, 5000];
// What the session shows for a process it lost track of: not running as far as the page can tell.
export const LOCAL_PROCESS_UNKNOWN_STATUS = "unknown";
// A daemon that does not know the process will not learn it by being asked again.
const isLostForGood = (failure: unknown) => formatLocalProcessError(failure).startsWith("process_not_found");
const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

function updateFromSlice(info: LocalManagedProcess, slice: LocalProcessOutputSlice): LocalManagedProcess {
  return {
    ...info,
    status: slice.status ?? info.status,
    timed_out: slice.timed_out ?? info.timed_out,
    exit_code: present(slice.exit_code) ? slice.exit_code : info.exit_code,
    signal: present(slice.signal) ? slice.signal : info.signal,
    error_message: present(slice.error_message) ? slice.error_message : info.error_message,
    combined_bytes: slice.total_bytes ?? info.combined_bytes,
    combined_path: info.combined_path || slice.path || info.combined_path,
  };
}

export function resultFromProcess(process: LocalManagedProcess): LocalCommandExecutionResult {
  return {
    ok: process.status === "completed",
    status: process.status ?? "",
    process_id: process.id,
    exit_code: process.exit_code ?? null,
    signal: process.signal ?? null,
    timed_out: process.timed_out === true,
    error_message: process.error_message ?? null,
    stdout: process.stdout,
    stderr: process.stderr,
    combined_output: process.combined_output,
    stdout_bytes: process.stdout_bytes,
    stderr_bytes: process.stderr_bytes,
    combined_bytes: process.combined_bytes,
    stdout_path: process.stdout_path ?? null,
    stderr_path: process.stderr_path ?? null,
    combined_path: process.combined_path ?? null,
    last_output_at: process.last_output_at ?? null,
    output_truncated: process.output_truncated === true,
    discarded_bytes: process.discarded_bytes,
    response_payload: {
      process,
      exit_code: process.exit_code ?? null,
      signal: process.signal ?? null,
      timed_out: process.timed_out === true,
      output_truncated: process.output_truncated === true,
    },
  };
}

// Appends a chunk to a preview bounded to the last LOCAL_PROCESS_MAX_PREVIEW_CHARS characters.
export function appendPreview(preview: string, hidden: number, chunk: string): { output: string; hidden: number } {
  if (!chunk) return { output: preview, hidden };
  const next = preview + chunk;
  if (next.length <= LOCAL_PROCESS_MAX_PREVIEW_CHARS) return { output: next, hidden };
  const dropped = next.length - LOCAL_PROCESS_MAX_PREVIEW_CHARS;
  return { output: next.slice(dropped), hidden: hidden + dropped };
}

export function tailOffset(bytes: number): number {
  return Math.max(0, bytes - LOCAL_PROCESS_LOG_TAIL_MAX_BYTES);
}

export function useLocalProcessSession({
  onProcessSettled,
  retryDelaysMs = LOCAL_PROCESS_RETRY_DELAYS_MS,
}: { onProcessSettled?: () => Promise<void> | void; retryDelaysMs?: readonly number[] } = {}): LocalProcessSession {
  const [processInfo, setProcessInfoState] = useState<LocalManagedProcess | null>(null);
  const [result, setResultState] = useState<LocalCommandExecutionResult | null>(null);
  const [preview, setPreview] = useState({ output: "", hidden: 0 });
  const [error, setError] = useState<string | null>(null);
  const [launchingKind, setLaunchingKind] = useState<"command" | "skill" | null>(null);
  const [isAttaching, setIsAttaching] = useState(false);
  const [loadingLogTail, setLoadingLogTail] = useState(false);

  const generation = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cursor = useRef(0);
  // Mirrors of the state that the asynchronous steps read and update.
  const previewRef = useRef({ output: "", hidden: 0 });
  const infoRef = useRef<LocalManagedProcess | null>(null);
  const resultRef = useRef<LocalCommandExecutionResult | null>(null);
  const settledRef = useRef(onProcessSettled);
  useEffect(() => {
    settledRef.current = onProcessSettled;
  }, [onProcessSettled]);
  const delaysRef = useRef(retryDelaysMs);
  useEffect(() => {
    delaysRef.current = retryDelaysMs;
  }, [retryDelaysMs]);
  // The failure a poll or wait is being tried again after, shown meanwhile and taken away once a try
  // succeeds; any other error stays.
  const retryError = useRef<string | null>(null);

  const setInfo = useCallback((info: LocalManagedProcess | null) => {
    infoRef.current = info;
    setProcessInfoState(info);
  }, []);
  const setResult = useCallback((value: LocalCommandExecutionResult | null) => {
    resultRef.current = value;
    setResultState(value);
  }, []);
  const setOutput = useCallback((output: string, hidden: number) => {
    previewRef.current = { output, hidden };
    setPreview(previewRef.current);
  }, []);
  const resetOutput = useCallback(() => {
    cursor.current = 0;
    setOutput("", 0);
  }, [setOutput]);
  const appendOutput = useCallback(
    (chunk: string | undefined) => {
      if (!chunk) return;
      const next = appendPreview(previewRef.current.output, previewRef.current.hidden, chunk);
      setOutput(next.output, next.hidden);
    },
    [setOutput],
  );
  const stopTimer = useCallback(() => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  }, []);
  const applySlice = useCallback(
    (slice: LocalProcessOutputSlice) => {
      cursor.current = slice.next_offset ?? 0;
      appendOutput(slice.content);
      if (infoRef.current) setInfo(updateFromSlice(infoRef.current, slice));
    },
    [appendOutput, setInfo],
  );
  const applyResult = useCallback(
    (value: LocalCommandExecutionResult) => {
      stopTimer();
      setResult(value);
      if (cursor.current === 0 && value.combined_output) appendOutput(value.combined_output);
      const info = infoRef.current;
      if (info) {
        setInfo({
          ...info,
          status: value.status,
          timed_out: value.timed_out,
          exit_code: present(value.exit_code) ? value.exit_code : info.exit_code,
          signal: present(value.signal) ? value.signal : info.signal,
          error_message: present(value.error_message) ? value.error_message : info.error_message,
          combined_path: present(value.combined_path) ? value.combined_path : info.combined_path,
          last_output_at: present(value.last_output_at) ? value.last_output_at : info.last_output_at,
          combined_bytes: value.combined_bytes ?? info.combined_bytes,
        });
      }
    },
    [appendOutput, setInfo, setResult, stopTimer],
  );

  const notifySettled = useCallback(async () => {
    try {
      await settledRef.current?.();
    } catch {
      // The page's reload reports its own failures.
    }
  }, []);

  const loadTail = useCallback(
    async (process: LocalManagedProcess, gen: number) => {
      const bytes = process.combined_bytes ?? 0;
      if (bytes <= 0) {
        cursor.current = 0;
        setOutput(process.combined_output ?? "", 0);
        return;
      }
      const slice = await readLocalProcessLog(process.id, { stream: "combined", offset: tailOffset(bytes), maxBytes: LOCAL_PROCESS_LOG_TAIL_MAX_BYTES });
      if (generation.current !== gen) return;
      cursor.current = slice.next_offset ?? 0;
      setOutput(slice.content ?? "", slice.offset ?? 0);
      if (infoRef.current) setInfo(updateFromSlice(infoRef.current, slice));
    },
    [setInfo, setOutput],
  );

  // The poll under way, and the generation whose loop has ended (for the drain, or given up): the drain
  // reads from the cursor only once that poll has moved it, so no chunk is read twice.
  const pollInFlight = useRef<Promise<void> | null>(null);
  const loopEnded = useRef(0);
  // The generation the session gave up following: what its calls answer later is dropped, but for the
  // wait's result, which is the process's real end.
  const givenUp = useRef(0);
  // Shows the failure that a poll or wait is tried again after.
  const showRetryError = useCallback((failure: unknown) => {
    const text = formatLocalProcessError(failure);
    retryError.current = text;
    setError(text);
  }, []);
  const clearRetryError = useCallback(() => {
    const shown = retryError.current;
    if (shown === null) return;
    retryError.current = null;
    setError((current) => (current === shown ? null : current));
  }, []);

  // The poll loop and the wait of the generation stop here: the failure stays on screen and the process
  // is no longer shown as running, since nobody can tell whether it still runs.
  const giveUp = useCallback(
    (gen: number, failure: unknown) => {
      if (generation.current !== gen) return;
      givenUp.current = gen;
      loopEnded.current = gen;
      stopTimer();
      retryError.current = null;
      setError(formatLocalProcessError(failure));
      const info = infoRef.current;
      if (info && !isTerminalLocalProcessStatus(info.status)) setInfo({ ...info, status: LOCAL_PROCESS_UNKNOWN_STATUS });
    },
    [setInfo, stopTimer],
  );

  // Re-armed through a ref: the next poll calls the loop as it is then.
  const pollLoopRef = useRef<(processId: string, gen: number, failures: number) => Promise<void>>(async () => undefined);
  const pollLoop = useCallback(
    async (processId: string, gen: number, failures = 0) => {
      const poll = (async () => {
        try {
          const slice = await pollLocalProcessOutput(processId, { cursor: cursor.current, maxBytes: LOCAL_PROCESS_POLL_MAX_BYTES });
          if (generation.current !== gen || givenUp.current === gen) return;
          applySlice(slice);
          if (failures > 0) clearRetryError();
          if (isTerminalLocalProcessStatus(slice.status) || loopEnded.current === gen) {
            stopTimer();
            return;
          }
          timer.current = setTimeout(() => void pollLoopRef.current(processId, gen, 0), LOCAL_PROCESS_POLL_INTERVAL_MS);
        } catch (failure) {
          // The drain (or the end) took over meanwhile and reads from the same cursor.
          if (generation.current !== gen || loopEnded.current === gen) return;
          stopTimer();
          const delays = delaysRef.current;
          if (isLostForGood(failure) || failures >= delays.length) {
            giveUp(gen, failure);
            return;
          }
          showRetryError(failure);
          timer.current = setTimeout(() => void pollLoopRef.current(processId, gen, failures + 1), delays[failures]);
        }
      })();
      pollInFlight.current = poll;
      await poll;
      if (pollInFlight.current === poll) pollInFlight.current = null;
    },
    [applySlice, clearRetryError, giveUp, showRetryError, stopTimer],
  );
  useEffect(() => {
    pollLoopRef.current = pollLoop;
  }, [pollLoop]);

  // The process's end: the wait's result, or, after a failed wait, the process as the daemon (perhaps a
  // new one) now reports it when it has ended, else the wait again. Null when the generation moved on or
  // the session gave up.
  const awaitEnd = useCallback(
    async (processId: string, gen: number): Promise<LocalCommandExecutionResult | null> => {
      const current = () => generation.current === gen && givenUp.current !== gen;
      let failures = 0;
      const failed = async (failure: unknown) => {
        if (!current()) return false;
        const delays = delaysRef.current;
        if (isLostForGood(failure) || failures >= delays.length) {
          giveUp(gen, failure);
          return false;
        }
        showRetryError(failure);
        await pause(delays[failures]);
        failures += 1;
        return current();
      };
      for (;;) {
        try {
          const waited = await waitLocalProcess(processId);
          return generation.current === gen ? waited : null;
        } catch (failure) {
          if (!(await failed(failure))) return null;
        }
        // Asked first, so a process that ended while its daemon was away is seen as ended at once.
        for (;;) {
          try {
            const process = await getLocalProcess(processId);
            if (!current()) return null;
            // In contact again: a later loss of the daemon gets the whole budget of tries anew.
            failures = 0;
            clearRetryError();
            if (isTerminalLocalProcessStatus(process.status)) return resultFromProcess(process);
            break;
          } catch (failure) {
            if (!(await failed(failure))) return null;
          }
        }
      }
    },
    [clearRetryError, giveUp, showRetryError],
  );

  const drain = useCallback(
    async (processId: string, gen: number) => {
      loopEnded.current = gen;
      stopTimer();
      await pollInFlight.current;
      if (generation.current !== gen) return;
      for (let pass = 0; pass < 6; pass += 1) {
        const from = cursor.current;
        const slice = await pollLocalProcessOutput(processId, { cursor: from, maxBytes: LOCAL_PROCESS_POLL_MAX_BYTES });
        if (generation.current !== gen) return;
        applySlice(slice);
        if (!slice.has_more || (slice.next_offset ?? 0) === from) return;
      }
    },
    [applySlice, stopTimer],
  );

  const attach = useCallback(
    async (process: LocalManagedProcess, gen: number, options: { loadExistingTail?: boolean; notifyIfAlreadyTerminal?: boolean }) => {
      setInfo(process);
      setResult(null);
      setError(null);
      try {
        const fromRecord = () => {
          cursor.current = process.combined_bytes ?? 0;
          setOutput(process.combined_output ?? "", 0);
        };
        if (options.loadExistingTail ?? true) {
          try {
            await loadTail(process, gen);
          } catch (failure) {
            // The process is followed all the same, from what its record holds.
            if (generation.current !== gen) return;
            showRetryError(failure);
            fromRecord();
          }
        } else {
          fromRecord();
        }
        if (generation.current !== gen) return;
        if (isTerminalLocalProcessStatus(process.status)) {
          setResult(resultFromProcess(process));
          if (options.notifyIfAlreadyTerminal) await notifySettled();
          return;
        }
        void pollLoop(process.id, gen, 0);
        const waited = await awaitEnd(process.id, gen);
        if (waited === null || generation.current !== gen) return;
        clearRetryError();
        try {
          await drain(process.id, gen);
        } catch (failure) {
          // The end is known: it is shown even though the last output could not be read.
          if (generation.current !== gen) return;
          setError(formatLocalProcessError(failure));
        }
        if (generation.current !== gen) return;
        applyResult(waited);
        await notifySettled();
      } catch (failure) {
        if (generation.current !== gen) return;
        stopTimer();
        setError(formatLocalProcessError(failure));
      }
    },
    [applyResult, awaitEnd, clearRetryError, drain, loadTail, notifySettled, pollLoop, setInfo, setOutput, setResult, showRetryError, stopTimer],
  );

  // Leaves whatever process was followed, fetches the next one and follows it; a newer call wins.
  const follow = useCallback(
    async (
      fetchProcess: () => Promise<LocalManagedProcess>,
      options: { loadExistingTail: boolean; notifyIfAlreadyTerminal: boolean },
      setBusy: (busy: boolean) => void,
    ) => {
      generation.current += 1;
      const gen = generation.current;
      stopTimer();
      resetOutput();
      setError(null);
      setResult(null);
      setInfo(null);
      setBusy(true);
      try {
        const process = await fetchProcess();
        if (generation.current !== gen) return undefined;
        void attach(process, gen, options);
        return process;
      } catch (failure) {
        if (generation.current === gen) setError(formatLocalProcessError(failure));
        throw failure;
      } finally {
        if (generation.current === gen) setBusy(false);
      }
    },
    [attach, resetOutput, setInfo, setResult, stopTimer],
  );

  const start = useCallback(
    (kind: "command" | "skill", launch: () => Promise<LocalManagedProcess>) => {
      setIsAttaching(false);
      return follow(launch, { loadExistingTail: false, notifyIfAlreadyTerminal: true }, (busy) => setLaunchingKind(busy ? kind : null));
    },
    [follow],
  );

  const startCommand = useCallback(
    (input: StartCommandInput) =>
      start("command", () =>
        startLocalProcess(input.command, {
          args: input.args ?? [],
          cwd: input.cwd,
          env: input.env ?? {},
          timeoutMs: input.timeoutMs,
          noOutputTimeoutMs: input.noOutputTimeoutMs,
          detached: input.detached ?? false,
        }),
      ),
    [start],
  );
  const startSkill = useCallback(
    (input: StartSkillInput) =>
      start("skill", () =>
        startLocalSkillProcess(input.name, { args: input.args ?? [], timeoutMs: input.timeoutMs, noOutputTimeoutMs: input.noOutputTimeoutMs }),
      ),
    [start],
  );

  const attachToProcess = useCallback(
    async (rawId: string) => {
      const id = rawId.trim();
      if (id === "") throw new Error("process_id_required");
      setLaunchingKind(null);
      return follow(() => getLocalProcess(id), { loadExistingTail: true, notifyIfAlreadyTerminal: false }, setIsAttaching);
    },
    [follow],
  );

  const currentStatus = () => resultRef.current?.status ?? infoRef.current?.status;

  const stopAttachedProcess = useCallback(
    async (signal = "SIGTERM") => {
      const info = infoRef.current;
      if (!info || isTerminalLocalProcessStatus(currentStatus())) return;
      const stopped = await stopLocalProcess(info.id, signal);
      setInfo(stopped);
    },
    [setInfo],
  );

  const reloadLogTail = useCallback(async () => {
    const id = infoRef.current?.id ?? resultRef.current?.process_id;
    if (!id) return;
    setLoadingLogTail(true);
    try {
      const bytes = resultRef.current?.combined_bytes ?? infoRef.current?.combined_bytes ?? 0;
      const slice = await readLocalProcessLog(id, { stream: "combined", offset: tailOffset(bytes), maxBytes: LOCAL_PROCESS_LOG_TAIL_MAX_BYTES });
      cursor.current = slice.next_offset ?? 0;
      setOutput(slice.content ?? "", slice.offset ?? 0);
    } finally {
      setLoadingLogTail(false);
    }
  }, [setOutput]);

  const clearSession = useCallback(() => {
    generation.current += 1;
    stopTimer();
    resetOutput();
    setInfo(null);
    setResult(null);
    setError(null);
    setLaunchingKind(null);
    setIsAttaching(false);
  }, [resetOutput, setInfo, setResult, stopTimer]);

  useEffect(
    () => () => {
      generation.current += 1;
      stopTimer();
    },
    [stopTimer],
  );

  return useMemo(() => {
    const activeStatus = result?.status ?? processInfo?.status ?? null;
    const processId = processInfo?.id ?? result?.process_id ?? null;
    const isAttachedBusy = processInfo !== null && !isTerminalLocalProcessStatus(activeStatus);
    return {
      processInfo,
      result,
      output: preview.output,
      hiddenOutputCount: preview.hidden,
      error,
      launchingKind,
      isAttaching,
      loadingLogTail,
      activeStatus,
      processId,
      attachedRunKind: processInfo?.run_kind ?? null,
      attachedSummary: processInfo?.summary ?? null,
      attachedSkillName: processInfo?.skill_name ?? null,
      combinedPath: result?.combined_path ?? processInfo?.combined_path ?? null,
      combinedBytes: result?.combined_bytes ?? processInfo?.combined_bytes ?? 0,
      exitCode: result?.exit_code ?? processInfo?.exit_code ?? null,
      signal: result?.signal ?? processInfo?.signal ?? null,
      lastOutputAt: result?.last_output_at ?? processInfo?.last_output_at ?? null,
      isAttachedBusy,
      canStopAttached: Boolean(processInfo?.id) && isAttachedBusy,
      canClearSession: preview.output !== "" || error !== null || processId !== null || result !== null,
      startCommand,
      startSkill,
      attachToProcess,
      stopAttachedProcess,
      reloadLogTail,
      clearSession,
    };
  }, [
    processInfo,
    result,
    preview,
    error,
    launchingKind,
    isAttaching,
    loadingLogTail,
    startCommand,
    startSkill,
    attachToProcess,
    stopAttachedProcess,
    reloadLogTail,
    clearSession,
  ]);
}
