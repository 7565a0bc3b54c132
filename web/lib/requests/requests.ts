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
// page is left, and a quit sends what is still pending (`RequestStore.flush`).
// What all owners share lives in one `RequestStore`, given to the pages by the app (RequestsProvider).

export const REQUEST_TIMEOUT_MS = 30_000;

export type Outcome<T> = { status: "ok"; value: T } | { status: "error"; error: unknown } | { status: "cancelled" };
export type WriteOutcome<T> = Outcome<T> & { newest: boolean };

// A write's request. It must pass `signal` on to the request it makes: the signal ends at the write's
// deadline, and the next write of the key waits until this request has really ended (aborted or
// answered), so a request that ignored it would hold the key's turn until its reply came.
export type Send<T> = (signal: AbortSignal) => Promise<T>;

const timeoutError = () => new DOMException("The request took too long.", "TimeoutError");
const cancelError = () => new DOMException("The request was cancelled.", "AbortError");

export const isTimeoutError = (error: unknown): boolean => typeof error === "object" && error !== null && (error as { name?: unknown }).name === "TimeoutError";

type Flight = { restart: () => void };

// What all owners share, per key: the writes' turn and the loads to call off when a write starts. It
// lives while anyone uses it (a load under way or waiting, a write that has not passed its turn on), so
// a load waiting for the writes and a write asked after them always meet on the same state.
type KeyState = { tail: Promise<void>; writes: number; asked: number; epoch: number; flights: Set<Flight>; users: number };

// A write the page will send a moment from now (a save after a pause in typing).
export type Deferred = {
  // Sends it at once (a press of Save, a quit), unless it was already sent or cancelled.
  now: () => void;
  cancel: () => void;
};

// The app's requests: the state of every key and the writes not yet done, which a quit sends.
export class RequestStore {
  private readonly keys = new Map<string, KeyState>();
  // Writes whose turn has not passed on yet (their request not ended), and deferred writes under way.
  private readonly unsettled = new Set<Promise<unknown>>();
  private readonly deferred = new Set<{ fire: () => void }>();
  private flushes = 0;

  enter(key: string): KeyState {
    let state = this.keys.get(key);
    if (!state) {
      state = { tail: Promise.resolve(), writes: 0, asked: 0, epoch: 0, flights: new Set(), users: 0 };
      this.keys.set(key, state);
    }
    state.users += 1;
    return state;
  }

  leave(key: string, state: KeyState): void {
    state.users -= 1;
    if (state.users === 0 && this.keys.get(key) === state) this.keys.delete(key);
  }

  // Whether a write of `key` is under way or waiting (any owner).
  writePending(key: string): boolean {
    return (this.keys.get(key)?.writes ?? 0) > 0;
  }

  // Whether anything would be sent or awaited by `flush`.
  get idle(): boolean {
    return this.unsettled.size === 0 && this.deferred.size === 0;
  }

  track(work: Promise<unknown>): void {
    const settled = work.then(
      () => undefined,
      () => undefined,
    );
    this.unsettled.add(settled);
    void settled.then(() => this.unsettled.delete(settled));
  }

  // Runs `run` (which writes) after `delayMs`, or at once when the page quits first.
  defer(run: () => unknown, delayMs: number): Deferred {
    const entry = {
      fire: () => {
        if (!this.deferred.delete(entry)) return;
        clearTimeout(timer);
        try {
          this.track(Promise.resolve(run()));
        } catch (error) {
          console.error(error);
        }
      },
    };
    const timer = setTimeout(entry.fire, Math.max(0, delayMs));
    this.deferred.add(entry);
    return {
      now: entry.fire,
      cancel: () => {
        if (this.deferred.delete(entry)) clearTimeout(timer);
      },
    };
  }

  // Sends every deferred write now and resolves once every write has ended, those the replies start
  // (a save queued behind the one under way) included. The caller bounds the wait (the shell gives a
  // quit a fixed moment).
  async flush(): Promise<void> {
    this.flushes += 1;
    try {
      for (;;) {
        for (const entry of Array.from(this.deferred)) entry.fire();
        if (this.unsettled.size === 0) return;
        await Promise.all(Array.from(this.unsettled));
        // A reply's own continuation may start the next write: let it run before looking again.
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    } finally {
      this.flushes -= 1;
    }
  }

  // Whether a flush is under way (the page is quitting): work a reply leaves for idle time runs at once.
  get flushing(): boolean {
    return this.flushes > 0;
  }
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
  // Ends the write like its deadline does (a write made inside another write's request passes that
  // one's signal on).
  signal?: AbortSignal;
};

// The requests of one owner (a component): its loads end when it closes.
export class Requests {
  private readonly loads = new Map<string, AbortController>();
  private open = true;

  constructor(
    readonly store: RequestStore,
    private readonly timeoutMs: number = REQUEST_TIMEOUT_MS,
  ) {}

  async load<T>(key: string, fetch: (signal: AbortSignal) => Promise<T>, options: RequestOptions = {}): Promise<Outcome<T>> {
    this.loads.get(key)?.abort(cancelError());
    const owner = new AbortController();
    if (!this.open) return { status: "cancelled" };
    this.loads.set(key, owner);
    const { signal: deadline, clear } = deadlineSignal(options.timeoutMs ?? this.timeoutMs, owner.signal);
    const state = this.store.enter(key);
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
      this.store.leave(key, state);
    }
  }

  // A load that ended by its deadline failed; one its owner called off shows nothing.
  private ended(owner: AbortController, deadline: AbortSignal): Outcome<never> {
    if (!owner.signal.aborted && deadline.aborted) return { status: "error", error: deadline.reason ?? timeoutError() };
    return { status: "cancelled" };
  }

  async write<T>(key: string, send: Send<T>, options: WriteOptions = {}): Promise<WriteOutcome<T>> {
    const store = this.store;
    const state = store.enter(key);
    const ticket = ++state.asked;
    // Nothing under way: sent at once, before a later write of the same turn could replace it.
    const first = state.writes === 0;
    state.writes += 1;
    state.epoch += 1;
    for (const flight of Array.from(state.flights)) flight.restart();
    const before = state.tail;
    let done!: () => void;
    state.tail = new Promise<void>((resolve) => (done = resolve));
    store.track(state.tail);
    // This write's request, from when it is sent until it has really ended.
    let request: Promise<unknown> = Promise.resolve();
    const { signal, clear } = deadlineSignal(options.timeoutMs ?? this.timeoutMs, options.signal);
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
        const sent = send(signal);
        request = sent;
        return { status: "ok", value: await until(sent, signal), newest: newest() };
      } catch (error) {
        return { status: "error", error, newest: newest() };
      }
    } finally {
      clear();
      // The turn passes once the write before has passed it and this write's request has ended: one
      // given up at its deadline may still be on the wire until its abort takes, and the next write
      // must not overtake it there.
      void Promise.allSettled([before, request]).then(() => {
        state.writes -= 1;
        done();
        store.leave(key, state);
      });
    }
  }

  // Whether a write of `key` is under way or waiting (any owner).
  writePending(key: string): boolean {
    return this.store.writePending(key);
  }

  // Runs `run` after `delayMs`; a quit runs it at once (see RequestStore.defer).
  defer(run: () => unknown, delayMs: number): Deferred {
    return this.store.defer(run, delayMs);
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
