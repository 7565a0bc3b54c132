// The page's one live process session as a small controller: at most one managed process followed, its
// output polled into a bounded preview, its end awaited and drained. Each process followed has one
// cancel handle (`Follow.stop`): leaving it (a new start, an attach, clearing, the page going) calls it
// off, and nothing it asked for is shown after that.
// A daemon can be replaced while a process runs (the program starts another when one stops answering,
// and the new one takes the processes over), so a failed poll or wait is tried again after a growing
// pause; the session lets go only with the failure shown and the process no longer marked as running.
// Once the daemon has said the process ended, no later answer shows it running again.
// What the process started in its group may outlive it: the session then follows that output too, and
// offers the stop that ends the group, until the group is gone.
import type { LocalCommandExecutionResult, LocalManagedProcess, LocalProcessOutputSlice } from "@/lib/native/local-agent";
import {
  formatLocalProcessError,
  isLocalProcessGroupRunning,
  isTerminalLocalProcessStatus,
  LOCAL_PROCESS_LOG_TAIL_MAX_BYTES,
  LOCAL_PROCESS_MAX_PREVIEW_CHARS,
  LOCAL_PROCESS_POLL_INTERVAL_MS,
  LOCAL_PROCESS_POLL_MAX_BYTES,
} from "@/lib/native/local-process";

// The pauses before each new try of a poll or a wait that failed: about half a minute in all, longer than
// a daemon takes to be started again.
export const LOCAL_PROCESS_RETRY_DELAYS_MS: readonly number[] = [500, 1000, 2000, 4000, 5000, 5000, 5000, 5000];
// What the session shows for a process it lost track of: not running as far as the page can tell.
export const LOCAL_PROCESS_UNKNOWN_STATUS = "unknown";

// The daemon calls the session makes (the bridge's, or a test's).
export type ProcessCalls = {
  start: (launch: () => Promise<LocalManagedProcess>) => Promise<LocalManagedProcess>;
  get: (id: string) => Promise<LocalManagedProcess>;
  wait: (id: string) => Promise<LocalCommandExecutionResult>;
  poll: (id: string, cursor: number, maxBytes: number) => Promise<LocalProcessOutputSlice>;
  readLog: (id: string, offset: number, maxBytes: number) => Promise<LocalProcessOutputSlice>;
  stop: (id: string, signal: string) => Promise<LocalManagedProcess>;
};

export type FollowPhase = "idle" | "launching" | "attaching" | "following" | "ended" | "lost";

export type SessionState = {
  phase: FollowPhase;
  launchingKind: "command" | "skill" | null;
  info: LocalManagedProcess | null;
  result: LocalCommandExecutionResult | null;
  preview: { output: string; hidden: number };
  error: string | null;
  loadingLogTail: boolean;
};

export const IDLE_SESSION: SessionState = {
  phase: "idle",
  launchingKind: null,
  info: null,
  result: null,
  preview: { output: "", hidden: 0 },
  error: null,
  loadingLogTail: false,
};

const present = <T>(value: T | null | undefined): value is T => value !== undefined && value !== null;
// A daemon that does not know the process will not learn it by being asked again.
const isLostForGood = (failure: unknown) => formatLocalProcessError(failure).startsWith("process_not_found");

// A status taken from an answer: an ended process is never shown running again by an answer asked
// before the end was known.
function mergedStatus(shown: string | null | undefined, incoming: string | null | undefined): string | null | undefined {
  if (!present(incoming)) return shown;
  if (present(shown) && isTerminalLocalProcessStatus(shown) && !isTerminalLocalProcessStatus(incoming)) return shown;
  return incoming;
}

export function updateFromSlice(info: LocalManagedProcess, slice: LocalProcessOutputSlice): LocalManagedProcess {
  return {
    ...info,
    status: mergedStatus(info.status, slice.status),
    timed_out: slice.timed_out ?? info.timed_out,
    exit_code: present(slice.exit_code) ? slice.exit_code : info.exit_code,
    signal: present(slice.signal) ? slice.signal : info.signal,
    error_message: present(slice.error_message) ? slice.error_message : info.error_message,
    combined_bytes: slice.total_bytes ?? info.combined_bytes,
    combined_path: info.combined_path || slice.path || info.combined_path,
  };
}

function updateFromResult(info: LocalManagedProcess, value: LocalCommandExecutionResult): LocalManagedProcess {
  return {
    ...info,
    status: value.status,
    timed_out: value.timed_out,
    exit_code: present(value.exit_code) ? value.exit_code : info.exit_code,
    signal: present(value.signal) ? value.signal : info.signal,
    error_message: present(value.error_message) ? value.error_message : info.error_message,
    combined_path: present(value.combined_path) ? value.combined_path : info.combined_path,
    last_output_at: present(value.last_output_at) ? value.last_output_at : info.last_output_at,
    combined_bytes: value.combined_bytes ?? info.combined_bytes,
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

const stopped = () => new DOMException("The process is no longer followed.", "AbortError");

// One process followed: its cancel handle, its read cursor, and the failure being tried again after.
class Follow {
  private readonly controller = new AbortController();
  cursor = 0;
  // The poll under way; the drain waits for it so no chunk is read twice.
  poll: Promise<void> | null = null;
  // Set once the wait has the end: the poll loop stops and the drain reads the rest.
  draining = false;
  retryError: string | null = null;
  // A stop on its way: a second press sends nothing.
  stopping = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  get live() {
    return !this.controller.signal.aborted;
  }

  stop() {
    this.clearTimer();
    this.controller.abort(stopped());
  }

  // Resolves after `ms`, or never once the follow is stopped (what was to come after is dropped).
  pause(ms: number): Promise<boolean> {
    return new Promise((resolve) => {
      if (!this.live) return resolve(false);
      const signal = this.controller.signal;
      const onStop = () => {
        clearTimeout(timer);
        resolve(false);
      };
      const timer = setTimeout(() => {
        signal.removeEventListener("abort", onStop);
        resolve(this.live);
      }, ms);
      signal.addEventListener("abort", onStop, { once: true });
    });
  }

  schedule(ms: number, next: () => void) {
    this.clearTimer();
    if (this.live) this.timer = setTimeout(next, ms);
  }

  clearTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}

export type FollowerOptions = { retryDelaysMs?: readonly number[]; onSettled?: () => Promise<void> | void };

export class ProcessFollower {
  private state: SessionState = IDLE_SESSION;
  private readonly listeners = new Set<() => void>();
  private follow: Follow | null = null;
  private options: FollowerOptions;

  constructor(
    private readonly calls: ProcessCalls,
    options: FollowerOptions = {},
  ) {
    this.options = options;
  }

  // The page's newest callbacks and pauses, taken by the steps that come after.
  configure(options: FollowerOptions) {
    this.options = options;
  }

  getState = (): SessionState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private set(change: Partial<SessionState> | ((state: SessionState) => Partial<SessionState>)) {
    const patch = typeof change === "function" ? change(this.state) : change;
    this.state = { ...this.state, ...patch };
    for (const listener of Array.from(this.listeners)) listener();
  }

  private get delays() {
    return this.options.retryDelaysMs ?? LOCAL_PROCESS_RETRY_DELAYS_MS;
  }

  // Leaves whatever process was followed, fetches the next one and follows it; a newer call wins.
  private async begin(
    fetchProcess: () => Promise<LocalManagedProcess>,
    phase: "launching" | "attaching",
    launchingKind: "command" | "skill" | null,
    options: { loadExistingTail: boolean; notifyIfAlreadyTerminal: boolean },
  ): Promise<LocalManagedProcess | undefined> {
    // A start or attach under way takes no second press (a double-click would start two processes).
    if (this.state.phase === "launching" || this.state.phase === "attaching") return undefined;
    this.follow?.stop();
    const follow = new Follow();
    this.follow = follow;
    this.set({ ...IDLE_SESSION, phase, launchingKind });
    let process: LocalManagedProcess;
    try {
      process = await fetchProcess();
    } catch (failure) {
      if (follow.live) this.set({ phase: "idle", launchingKind: null, error: formatLocalProcessError(failure) });
      throw failure;
    }
    if (!follow.live) return undefined;
    this.set({ phase: "following", launchingKind: null, info: process });
    void this.attach(follow, process, options);
    return process;
  }

  startCommand(launch: () => Promise<LocalManagedProcess>) {
    return this.begin(() => this.calls.start(launch), "launching", "command", { loadExistingTail: false, notifyIfAlreadyTerminal: true });
  }

  startSkill(launch: () => Promise<LocalManagedProcess>) {
    return this.begin(() => this.calls.start(launch), "launching", "skill", { loadExistingTail: false, notifyIfAlreadyTerminal: true });
  }

  attachTo(rawId: string) {
    const id = rawId.trim();
    if (id === "") return Promise.reject(new Error("process_id_required"));
    return this.begin(() => this.calls.get(id), "attaching", null, { loadExistingTail: true, notifyIfAlreadyTerminal: false });
  }

  async stop(signal = "SIGTERM"): Promise<void> {
    const { info, result } = this.state;
    const follow = this.follow;
    if (!info || !follow || follow.stopping) return;
    if (isTerminalLocalProcessStatus(result?.status ?? info.status) && !isLocalProcessGroupRunning(info)) return;
    follow.stopping = true;
    try {
      const answer = await this.calls.stop(info.id, signal);
      if (follow.live) this.set((state) => ({ info: state.info ? { ...answer, status: mergedStatus(state.info.status, answer.status) } : answer }));
    } finally {
      follow.stopping = false;
    }
  }

  async reloadLogTail(): Promise<void> {
    const id = this.state.info?.id ?? this.state.result?.process_id;
    const follow = this.follow;
    if (!id || !follow) return;
    this.set({ loadingLogTail: true });
    try {
      const bytes = this.state.result?.combined_bytes ?? this.state.info?.combined_bytes ?? 0;
      const slice = await this.calls.readLog(id, tailOffset(bytes), LOCAL_PROCESS_LOG_TAIL_MAX_BYTES);
      if (!follow.live) return;
      follow.cursor = slice.next_offset ?? 0;
      this.set({ preview: { output: slice.content ?? "", hidden: slice.offset ?? 0 } });
    } finally {
      if (follow.live) this.set({ loadingLogTail: false });
    }
  }

  clear() {
    this.follow?.stop();
    this.follow = null;
    this.set(IDLE_SESSION);
  }

  dispose() {
    this.follow?.stop();
    this.follow = null;
  }

  // Shows a failure a poll or wait is tried again after; taken away once a try succeeds.
  private showRetry(follow: Follow, failure: unknown) {
    const text = formatLocalProcessError(failure);
    follow.retryError = text;
    this.set({ error: text });
  }

  private clearRetry(follow: Follow) {
    const shown = follow.retryError;
    if (shown === null) return;
    follow.retryError = null;
    this.set((state) => ({ error: state.error === shown ? null : state.error }));
  }

  // Nobody can tell any more whether the process runs: the failure stays and it is not shown running.
  private giveUp(follow: Follow, failure: unknown) {
    if (!follow.live) return;
    follow.stop();
    follow.retryError = null;
    this.set((state) => ({
      phase: "lost",
      error: formatLocalProcessError(failure),
      info: state.info && !isTerminalLocalProcessStatus(state.info.status) ? { ...state.info, status: LOCAL_PROCESS_UNKNOWN_STATUS } : state.info,
    }));
  }

  // Whether a failed call is tried again (after its pause); false once the budget is spent or the
  // process is lost for good, which gives the session up.
  private async retry(follow: Follow, failure: unknown, tries: number): Promise<boolean> {
    if (!follow.live) return false;
    const delays = this.delays;
    if (isLostForGood(failure) || tries >= delays.length) {
      this.giveUp(follow, failure);
      return false;
    }
    this.showRetry(follow, failure);
    return follow.pause(delays[tries]);
  }

  private applySlice(follow: Follow, slice: LocalProcessOutputSlice) {
    follow.cursor = slice.next_offset ?? 0;
    this.set((state) => ({
      preview: slice.content ? appendPreview(state.preview.output, state.preview.hidden, slice.content) : state.preview,
      info: state.info ? updateFromSlice(state.info, slice) : state.info,
    }));
  }

  private pollLoop(follow: Follow, id: string, tries = 0) {
    const poll = (async () => {
      try {
        const slice = await this.calls.poll(id, follow.cursor, LOCAL_PROCESS_POLL_MAX_BYTES);
        if (!follow.live) return;
        this.applySlice(follow, slice);
        if (tries > 0) this.clearRetry(follow);
        if (follow.draining || isTerminalLocalProcessStatus(slice.status)) return;
        follow.schedule(LOCAL_PROCESS_POLL_INTERVAL_MS, () => this.pollLoop(follow, id, 0));
      } catch (failure) {
        // The drain reads from the same cursor once the end is known.
        if (!follow.live || follow.draining) return;
        if (await this.retry(follow, failure, tries)) this.pollLoop(follow, id, tries + 1);
      }
    })();
    follow.poll = poll;
    void poll.finally(() => {
      if (follow.poll === poll) follow.poll = null;
    });
  }

  // The process's end: the wait's result, or, after a failed wait, the process as the daemon (perhaps a
  // new one) now reports it when it has ended, else the wait again. Null when the follow was left.
  private async awaitEnd(follow: Follow, id: string): Promise<LocalCommandExecutionResult | null> {
    let tries = 0;
    for (;;) {
      try {
        const waited = await this.calls.wait(id);
        return follow.live ? waited : null;
      } catch (failure) {
        if (!(await this.retry(follow, failure, tries))) return null;
        tries += 1;
      }
      // Asked first, so a process that ended while its daemon was away is seen as ended at once.
      for (;;) {
        try {
          const process = await this.calls.get(id);
          if (!follow.live) return null;
          // In contact again: a later loss of the daemon gets the whole budget of tries anew.
          tries = 0;
          this.clearRetry(follow);
          if (isTerminalLocalProcessStatus(process.status)) return resultFromProcess(process);
          break;
        } catch (failure) {
          if (!(await this.retry(follow, failure, tries))) return null;
          tries += 1;
        }
      }
    }
  }

  private async drain(follow: Follow, id: string) {
    follow.draining = true;
    follow.clearTimer();
    await follow.poll;
    for (let pass = 0; pass < 6 && follow.live; pass += 1) {
      const from = follow.cursor;
      const slice = await this.calls.poll(id, from, LOCAL_PROCESS_POLL_MAX_BYTES);
      if (!follow.live) return;
      this.applySlice(follow, slice);
      if (!slice.has_more || (slice.next_offset ?? 0) === from) return;
    }
  }

  // After the process's own end, while what it started in its group runs and writes: the record is asked
  // again and the log read on, until the group is gone and the log read to its end. `known` says the
  // record already told a group is left; otherwise one ask finds out, and a failed one follows nothing
  // (the end is shown already, and the process list tells of the group).
  private async followGroup(follow: Follow, id: string, known: boolean) {
    let tries = 0;
    let asking = !known;
    for (;;) {
      try {
        const process = await this.calls.get(id);
        if (!follow.live) return;
        const running = process.group_running === true;
        this.set((state) => ({
          info: state.info ? { ...state.info, group_running: running, last_output_at: process.last_output_at ?? state.info.last_output_at } : state.info,
        }));
        if (asking && !running) return;
        asking = false;
        const slice = await this.calls.poll(id, follow.cursor, LOCAL_PROCESS_POLL_MAX_BYTES);
        if (!follow.live) return;
        this.applySlice(follow, slice);
        this.set((state) => ({
          result: state.result
            ? {
                ...state.result,
                combined_bytes: slice.total_bytes ?? state.result.combined_bytes,
                last_output_at: state.info?.last_output_at ?? state.result.last_output_at,
              }
            : state.result,
        }));
        tries = 0;
        this.clearRetry(follow);
        if (!running && !slice.has_more) return;
        if (!(await follow.pause(LOCAL_PROCESS_POLL_INTERVAL_MS))) return;
      } catch (failure) {
        if (!follow.live || asking) return;
        if (isLostForGood(failure) || tries >= this.delays.length) {
          // Nobody can tell any more whether the group runs: the failure stays, and the group is not shown.
          follow.retryError = null;
          this.set((state) => ({ error: formatLocalProcessError(failure), info: state.info ? { ...state.info, group_running: null } : state.info }));
          return;
        }
        this.showRetry(follow, failure);
        if (!(await follow.pause(this.delays[tries]))) return;
        tries += 1;
      }
    }
  }

  private async settled() {
    try {
      await this.options.onSettled?.();
    } catch {
      // The page's reload reports its own failures.
    }
  }

  private async loadTail(follow: Follow, process: LocalManagedProcess) {
    const bytes = process.combined_bytes ?? 0;
    if (bytes <= 0) {
      follow.cursor = 0;
      this.set({ preview: { output: process.combined_output ?? "", hidden: 0 } });
      return;
    }
    const slice = await this.calls.readLog(process.id, tailOffset(bytes), LOCAL_PROCESS_LOG_TAIL_MAX_BYTES);
    if (!follow.live) return;
    follow.cursor = slice.next_offset ?? 0;
    this.set((state) => ({
      preview: { output: slice.content ?? "", hidden: slice.offset ?? 0 },
      info: state.info ? updateFromSlice(state.info, slice) : state.info,
    }));
  }

  private async attach(follow: Follow, process: LocalManagedProcess, options: { loadExistingTail: boolean; notifyIfAlreadyTerminal: boolean }) {
    const fromRecord = () => {
      follow.cursor = process.combined_bytes ?? 0;
      this.set({ preview: { output: process.combined_output ?? "", hidden: 0 } });
    };
    try {
      if (options.loadExistingTail) {
        try {
          await this.loadTail(follow, process);
        } catch (failure) {
          // The process is followed all the same, from what its record holds.
          if (!follow.live) return;
          this.showRetry(follow, failure);
          fromRecord();
        }
      } else {
        fromRecord();
      }
      if (!follow.live) return;
      if (isTerminalLocalProcessStatus(process.status)) {
        this.set({ phase: "ended", result: resultFromProcess(process) });
        if (options.notifyIfAlreadyTerminal) await this.settled();
        if (isLocalProcessGroupRunning(process) && follow.live) await this.followGroup(follow, process.id, true);
        return;
      }
      this.pollLoop(follow, process.id);
      const waited = await this.awaitEnd(follow, process.id);
      if (waited === null || !follow.live) return;
      this.clearRetry(follow);
      try {
        await this.drain(follow, process.id);
      } catch (failure) {
        // The end is known: it is shown even though the last output could not be read.
        if (!follow.live) return;
        this.set({ error: formatLocalProcessError(failure) });
      }
      if (!follow.live) return;
      follow.clearTimer();
      this.set((state) => ({
        phase: "ended",
        result: waited,
        preview:
          follow.cursor === 0 && waited.combined_output ? appendPreview(state.preview.output, state.preview.hidden, waited.combined_output) : state.preview,
        info: state.info ? updateFromResult(state.info, waited) : state.info,
      }));
      await this.settled();
      if (follow.live) await this.followGroup(follow, process.id, false);
    } catch (failure) {
      if (!follow.live) return;
      follow.clearTimer();
      this.set({ error: formatLocalProcessError(failure) });
    }
  }
}
