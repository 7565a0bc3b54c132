// Counting limits on what costs the service or a user something: wrong passwords, mails sent.
import { setTimeout as sleep } from "node:timers/promises";
import { HttpError } from "./http.mjs";
import { sha256 } from "./crypto.mjs";

// Keys tracked at most. A key is dropped only once it has nothing in its window and no block, never to
// make room: past this many live keys, new keys are counted together under one shared key, so a flood of
// fresh keys costs the flooder's fellow newcomers, never a key already counted (one at its limit stays).
// The shared key's block holds back only the events of new keys counted under it (`attempt`, `take`):
// asked whether a key it does not hold is blocked, the table answers no.
const KEYS_MAX = 100_000;
const OVERFLOW = "\0overflow";
// Sweeping the table for dropped keys is a walk over all of it: at most once a second.
const SWEEP_EVERY_MS = 1000;

// At most `limit` events of a key within `windowMs`, in memory (a restart forgets them, which the
// sign-in limits can afford: their window is a minute). `now` is the clock (tests pass their own).
export function createLimiter({ limit, windowMs, blockMs = windowMs, now = Date.now, keysMax = KEYS_MAX }) {
  const keys = new Map();
  let sweptAt = -Infinity;

  const expire = (record, cutoff) => {
    while (record.times.length && record.times[0] <= cutoff) record.times.shift();
  };

  function sweep() {
    sweptAt = now();
    const cutoff = sweptAt - windowMs;
    for (const [key, record] of keys) {
      expire(record, cutoff);
      if (!record.times.length && record.blockedUntil <= sweptAt) keys.delete(key);
    }
  }

  // The key's record with the events that left the window dropped (null when it has none and `create`
  // is false). A new key past the table's size shares the overflow record.
  function recordOf(key, create) {
    let record = keys.get(key);
    if (!record) {
      if (!create) return null;
      // A table without a bound is swept once a window, so keys whose window is empty do not pile up.
      if ((keys.size >= keysMax && now() - sweptAt >= SWEEP_EVERY_MS) || now() - sweptAt >= Math.max(windowMs, blockMs)) sweep();
      // The shared key itself is the one past the size.
      if (keys.size >= keysMax && key !== OVERFLOW) return recordOf(OVERFLOW, true);
      record = { times: [], blockedUntil: 0 };
      keys.set(key, record);
    }
    expire(record, now() - windowMs);
    return record;
  }

  const seconds = (ms) => Math.max(1, Math.ceil(ms / 1000));

  return {
    // Seconds a blocked key must still wait, 0 when it may go ahead (see `fail`).
    blocked(key) {
      const record = keys.get(key);
      const left = record ? record.blockedUntil - now() : 0;
      return left > 0 ? seconds(left) : 0;
    },
    // An attempt that counts as a failure unless taken back (`undo`, `forget`): answers the seconds the
    // key must still wait, counting nothing, or 0 once it is counted. A new key past the table's size is
    // counted, and waits, with the others under the shared key.
    attempt(key) {
      const record = recordOf(key, true);
      const left = record.blockedUntil - now();
      if (left > 0) return seconds(left);
      record.times.push(now());
      if (record.times.length >= limit) record.blockedUntil = now() + blockMs;
      return 0;
    },
    // Counts a failure (a wrong password); the `limit`-th within the window blocks the key for
    // `blockMs`. Once the block is over, the failures still in the window count on, so a key that keeps
    // failing is blocked again at its next failure. Answers the failures in the window.
    fail(key) {
      const record = recordOf(key, true);
      record.times.push(now());
      if (record.times.length >= limit) record.blockedUntil = now() + blockMs;
      return record.times.length;
    },
    // Takes one of the key's `limit` places in the window: 0 when taken, else the seconds until the
    // oldest event leaves the window and a place is free.
    take(key) {
      const record = recordOf(key, true);
      if (record.times.length >= limit) return seconds(record.times[0] + windowMs - now());
      record.times.push(now());
      return 0;
    },
    // Counts an event whatever the limit; answers the events in the window.
    note(key) {
      const record = recordOf(key, true);
      record.times.push(now());
      return record.times.length;
    },
    // Takes back the key's latest failure (it turned out not to be one).
    undo(key) {
      recordOf(key, false)?.times.pop();
    },
    // Clears the key's failures (its owner proved itself).
    forget(key) {
      keys.delete(key);
    },
    get size() {
      return keys.size;
    },
  };
}

// The same on disk, for counts whose window is long (mails, an hour): a key's count is never pushed out
// by others, and what is stored is the key's SHA-256, not the address. Rows past the window are removed as
// new ones come.
export function createStoredLimiter(db, { limit, windowMs, now = Date.now }) {
  const count = db.prepare("SELECT count(*) AS n, min(at) AS oldest FROM mail_counts WHERE key_hash = ? AND at > ?");
  const insert = db.prepare("INSERT INTO mail_counts (key_hash, at) VALUES (?, ?)");
  const prune = db.prepare("DELETE FROM mail_counts WHERE at <= ?");
  let prunedAt = -Infinity;
  const record = (key, at) => {
    if (at - prunedAt >= 60_000) {
      prunedAt = at;
      prune.run(at - windowMs);
    }
    insert.run(sha256(key), at);
  };
  return {
    // As the limiter's `take`.
    take(key) {
      const at = now();
      const { n, oldest } = count.get(sha256(key), at - windowMs);
      if (n >= limit) return Math.max(1, Math.ceil((oldest + windowMs - at) / 1000));
      record(key, at);
      return 0;
    },
    note(key) {
      record(key, now());
    },
  };
}

// A delay that grows with a key's events in the window past `allowance` (`stepMs` each, at most `maxMs`),
// instead of a refusal: a flood is slowed, and whoever shares its key is still answered.
export function createPace({ allowance, windowMs, stepMs, maxMs, now = Date.now }) {
  const events = createLimiter({ limit: Infinity, windowMs, now });
  return {
    // Counts an event of `key`; answers the milliseconds to wait before answering it.
    count: (key) => Math.min(maxMs, Math.max(0, events.note(key) - allowance) * stepMs),
    // Takes the key's latest event back (a right password is no failure).
    undo: (key) => events.undo(key),
  };
}

// Waits `ms` on a timer: the service goes on serving everyone else meanwhile.
// `signal` ends the wait early, rejecting (the client left).
// Rejects with the signal's own reason, making no error of its own.
export function pause(ms, signal) {
  if (signal?.aborted) return Promise.reject(signal.reason);
  if (!(ms > 0)) return undefined;
  if (!signal) return sleep(ms);
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    const timer = setTimeout(() => {
      signal.removeEventListener("abort", onAbort);
      resolve();
    }, ms);
    signal.addEventListener("abort", onAbort, { once: true });
  });
}

// The refusal the pages read: 429 with `detail`, and Retry-After in seconds.
export function tooMany(detail, retryAfter) {
  return new HttpError(429, detail, { retry_after: retryAfter }, { "Retry-After": String(retryAfter) });
}
