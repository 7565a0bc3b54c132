// Which reply wins, decided in one place for every page. Two verbs:
// - `load(key, fetch)`: a newer load of the same key by the same owner cancels the older one; a load is
//   not sent while writes of its key are under way, and a load under way when a write of its key starts
//   is called off and asked again once the writes are done, so a load never shows a state older than a
//   write the user made.
// - `write(key, send)`: the writes of one key go one at a time, in the order they were asked, so the
//   request sent first never lands last; `newest` says whether a later write of the key was asked before
//   this reply came, in which case the reply is applied only by the item or fields it holds (by id), or
//   not at all, never over what the later write shows.
// Every request has one deadline counted from when it was asked (waiting its turn included); a passed
// deadline is a failure ("TimeoutError"); an abandoned load (newer load, owner gone) is "cancelled", which
// shows nothing. Loads end with their owner; writes do not: what the user saved is still sent after the
// page is left.

export const REQUEST_TIMEOUT_MS = 30_000;

export type Outcome<T> = { status: "ok"; value: T } | { status: "error"; error: unknown } | { status: "cancelled" };
export type WriteOutcome<T> = Outcome<T> & { newest: boolean };

const timeoutError = () => new DOMException("The request took too long.", "TimeoutError");
const cancelError = () => new DOMException("The request was cancelled.", "AbortError");

export const isTimeoutError = (error: unknown): boolean => typeof error === "object" && error !== null && (error as { name?: unknown }).name === "TimeoutError";

type Flight = { restart: () => void };

// What all owners share, per key: the writes' turn and the loads to call off when a write starts.
type KeyState = { tail: Promise<void>; writes: number; asked: number; epoch: number; flights: Set<Flight> };
const keys = new Map<string, KeyState>();

function keyState(key: string): KeyState {
  let state = keys.get(key);
  if (!state) {
    state = { tail: Promise.resolve(), writes: 0, asked: 0, epoch: 0, flights: new Set() };
    keys.set(key, state);
  }
  return state;
}

function forget(key: string, state: KeyState) {
  if (state.writes === 0 && state.flights.size === 0 && keys.get(key) === state) keys.delete(key);
}

// Whether a write of `key` is under way or waiting (any owner).
export function writePending(key: string): boolean {
  return (keys.get(key)?.writes ?? 0) > 0;
}

// Resolves when `promise` does, or rejects at `signal`'s end; never leaves a listener behind.
function until<T>(promise: Promise<T>, signal: AbortSignal): Promise<T> {
  if (signal.aborted) return Promise.reject(signal.reason);
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(signal.reason);
    signal.addEventListener("abort", onAbort, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener("abort", onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener("abort", onAbort);
        reject(error);
      },
    );
  });
}

// A signal that ends at the deadline (as a "TimeoutError") or when `also` ends.
function deadlineSignal(timeoutMs: number, also?: AbortSignal): { signal: AbortSignal; clear: () => void } {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(timeoutError()), Math.max(0, timeoutMs));
  const onAbort = () => controller.abort(also?.reason ?? cancelError());
  if (also?.aborted) onAbort();
  else also?.addEventListener("abort", onAbort, { once: true });
  return {
    signal: controller.signal,
    clear: () => {
      clearTimeout(timer);
      also?.removeEventListener("abort", onAbort);
    },
  };
}

export type RequestOptions = { timeoutMs?: number };
export type WriteOptions = RequestOptions & {
  // A write that a newer write of its key replaces while it waits for its turn is never sent (a choice
  // the user changed again before the first could go): it ends "cancelled".
  replaceable?: boolean;
};

// The requests of one owner (a component): its loads end when it closes.
export class Requests {
  private readonly loads = new Map<string, AbortController>();
  private open = true;

  constructor(private readonly timeoutMs: number = REQUEST_TIMEOUT_MS) {}

  async load<T>(key: string, fetch: (signal: AbortSignal) => Promise<T>, options: RequestOptions = {}): Promise<Outcome<T>> {
    this.loads.get(key)?.abort(cancelError());
    const owner = new AbortController();
    if (!this.open) return { status: "cancelled" };
    this.loads.set(key, owner);
    const { signal: deadline, clear } = deadlineSignal(options.timeoutMs ?? this.timeoutMs, owner.signal);
    const state = keyState(key);
    try {
      for (;;) {
        // Not sent while a write of the key is under way: its reply would be older than the write's.
        while (state.writes > 0) {
          try {
            await until(state.tail, deadline);
          } catch {
            return this.ended(owner, deadline);
          }
        }
        const epoch = state.epoch;
        const attempt = new AbortController();
        const onDeadline = () => attempt.abort(deadline.reason);
        deadline.addEventListener("abort", onDeadline, { once: true });
        let restarted = false;
        const flight: Flight = {
          restart: () => {
            restarted = true;
            attempt.abort(cancelError());
          },
        };
        state.flights.add(flight);
        let outcome: Outcome<T>;
        try {
          outcome = { status: "ok", value: await until(fetch(attempt.signal), attempt.signal) };
        } catch (error) {
          outcome = { status: "error", error };
        } finally {
          state.flights.delete(flight);
          deadline.removeEventListener("abort", onDeadline);
        }
        if (deadline.aborted) return this.ended(owner, deadline);
        // A write started while this was asked: its reply may be older than the write; ask again.
        if (restarted || state.epoch !== epoch) continue;
        return outcome;
      }
    } finally {
      clear();
      if (this.loads.get(key) === owner) this.loads.delete(key);
      forget(key, state);
    }
  }

  // A load that ended by its deadline failed; one its owner called off shows nothing.
  private ended(owner: AbortController, deadline: AbortSignal): Outcome<never> {
    if (!owner.signal.aborted && deadline.aborted) return { status: "error", error: deadline.reason ?? timeoutError() };
    return { status: "cancelled" };
  }

  async write<T>(key: string, send: (signal: AbortSignal) => Promise<T>, options: WriteOptions = {}): Promise<WriteOutcome<T>> {
    const state = keyState(key);
    const ticket = ++state.asked;
    // Nothing under way: sent at once, before a later write of the same turn could replace it.
    const first = state.writes === 0;
    state.writes += 1;
    state.epoch += 1;
    for (const flight of Array.from(state.flights)) flight.restart();
    const before = state.tail;
    let done!: () => void;
    state.tail = new Promise<void>((resolve) => (done = resolve));
    const { signal, clear } = deadlineSignal(options.timeoutMs ?? this.timeoutMs);
    const newest = () => state.asked === ticket;
    try {
      if (!first) {
        try {
          await until(before, signal);
        } catch (error) {
          return { status: "error", error, newest: newest() };
        }
      }
      if (options.replaceable && !newest()) return { status: "cancelled", newest: false };
      try {
        return { status: "ok", value: await until(send(signal), signal), newest: newest() };
      } catch (error) {
        return { status: "error", error, newest: newest() };
      }
    } finally {
      clear();
      // The turn passes only once this write has settled: the next one is sent after it, in order. A
      // write given up at its deadline while waiting still keeps its place until the one before it ends.
      void before.then(() => {
        state.writes -= 1;
        done();
        forget(key, state);
      });
    }
  }

  // Calls off every load of this owner (the component left, or strict mode rehearsed its mount).
  close(): void {
    this.open = false;
    for (const owner of Array.from(this.loads.values())) owner.abort(cancelError());
    this.loads.clear();
  }

  reopen(): void {
    this.open = true;
  }

  // Calls off this owner's load of `key`, if one is under way.
  cancel(key: string): void {
    this.loads.get(key)?.abort(cancelError());
    this.loads.delete(key);
  }
}

// Applying replies by what they hold.
export type WithId = { id: string | number };

// The list with `item` in place of the one of its id, or added at the end when it is not there.
export function upsertById<T extends WithId>(list: readonly T[], item: T): T[] {
  const at = list.findIndex((entry) => entry.id === item.id);
  if (at < 0) return [...list, item];
  const next = list.slice();
  next[at] = item;
  return next;
}

export function removeById<T extends WithId>(list: readonly T[], id: T["id"]): T[] {
  return list.filter((entry) => entry.id !== id);
}

// `record` with the fields the write asked for taken from its reply, the others kept as shown.
export function applyFields<T extends object>(record: T, reply: Partial<T>, fields: ReadonlyArray<keyof T>): T {
  const next = { ...record };
  for (const field of fields) if (field in reply) next[field] = reply[field] as T[keyof T];
  return next;
}
