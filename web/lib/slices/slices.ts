// Work that no key waits for, cut into slices the page runs between its frames, so that a key typed
// meanwhile is drawn in time. The work is a generator that yields wherever it may be cut; a slice runs
// steps until its time is up.

// When a slice runs: a scheduler takes it and answers a function that calls it off.
export type IdleScheduler = (run: () => void) => () => void;

// As soon as the script thread is free (after the current task).
export const soon: IdleScheduler = (run) => {
  const timer = setTimeout(run, 0);
  return () => clearTimeout(timer);
};

// Right after the current task's own work, before any other task: for work nothing else waits for (the
// page is quitting, within a bounded moment), so no timer's delay is spent between its slices.
export const rightAway: IdleScheduler = (run) => {
  let live = true;
  queueMicrotask(() => {
    if (live) run();
  });
  return () => {
    live = false;
  };
};

// A slice never waits longer than this for a frame (a hidden window draws none).
const FRAME_WAIT_MS = 100;

// In the page: right after the next painted frame (the frame's callbacks, then a task once it is drawn),
// which leaves the rest of the frame interval to the keys. The engine of the window has no idle callbacks.
export const afterFrame: IdleScheduler = (run) => {
  // A hidden page draws no frame and takes no key.
  if (typeof window === "undefined" || typeof window.requestAnimationFrame !== "function" || document.visibilityState === "hidden") return soon(run);
  let timer: ReturnType<typeof setTimeout> | null = null;
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    cancel();
    run();
  };
  const frame = window.requestAnimationFrame(() => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(once, 0);
  });
  timer = setTimeout(once, FRAME_WAIT_MS);
  const cancel = () => {
    window.cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
  };
  return () => {
    ran = true;
    cancel();
  };
};

// The time a slice may take: well inside a frame, with room left for a key's own work.
export const SLICE_MS = 4;

export type Slices<T> = Generator<void, T, void>;

export type SlicedJob<T> = {
  // Settles with the work's result (or its error) once its last slice has run.
  done: Promise<T>;
  // Runs what is left at once (something needs the result now); nothing once the work is over.
  finish: () => void;
  // Stops the work where it is (its result is no longer wanted); `done` settles with `value`.
  cancel: (value: T) => void;
  // The work's result once it has ended without an error (for a caller that need not wait a turn).
  result: () => { value: T } | null;
};

// Runs `work` in slices of `budgetMs`, each when `schedule` says; with `now`, the first slice runs at once
// (the caller is itself a task no key waits for).
export function runInSlices<T>(work: Slices<T>, schedule: IdleScheduler, { budgetMs = SLICE_MS, now = false } = {}): SlicedJob<T> {
  let cancel: (() => void) | null = null;
  let over = false;
  let ended: { value: T } | null = null;
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const done = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  const advance = (until: number) => {
    try {
      for (;;) {
        const step = work.next();
        if (step.done) {
          over = true;
          ended = { value: step.value };
          resolve(step.value);
          return;
        }
        if (performance.now() >= until) {
          cancel = schedule(slice);
          return;
        }
      }
    } catch (error) {
      over = true;
      reject(error);
    }
  };
  const slice = () => {
    cancel = null;
    advance(performance.now() + budgetMs);
  };
  if (now) slice();
  else cancel = schedule(slice);
  return {
    done,
    finish: () => {
      if (over) return;
      cancel?.();
      cancel = null;
      advance(Infinity);
    },
    cancel: (value: T) => {
      if (over) return;
      over = true;
      cancel?.();
      cancel = null;
      try {
        work.return(value);
      } finally {
        resolve(value);
      }
    },
    result: () => ended,
  };
}

// Runs `work` to its end at once.
export function drain<T>(work: Slices<T>): T {
  for (;;) {
    const step = work.next();
    if (step.done) return step.value;
  }
}
