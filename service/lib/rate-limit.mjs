// Counting limits on what costs the service or a user something: wrong passwords, mails sent. Kept in
// memory: a restart forgets them, which a stand-in can afford.
import { HttpError } from "./http.mjs";

// Keys tracked at most; past it the key used longest ago is forgotten, so a flood of fresh keys cannot
// grow the table without end.
const KEYS_MAX = 10_000;

// At most `limit` events of a key within `windowMs`. `now` is the clock (tests pass their own).
export function createLimiter({ limit, windowMs, blockMs = windowMs, now = Date.now }) {
  const keys = new Map();

  // The key's record with the events that left the window dropped; marked as used most recently.
  function recordOf(key, create) {
    let record = keys.get(key);
    if (!record) {
      if (!create) return null;
      record = { times: [], blockedUntil: 0 };
      if (keys.size >= KEYS_MAX) keys.delete(keys.keys().next().value);
    }
    keys.delete(key);
    keys.set(key, record);
    const cutoff = now() - windowMs;
    while (record.times.length && record.times[0] <= cutoff) record.times.shift();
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
    // Counts a failure (a wrong password); the `limit`-th within the window blocks the key for
    // `blockMs`. Once the block is over, the failures still in the window count on, so a key that keeps
    // failing is blocked again at its next failure.
    fail(key) {
      const record = recordOf(key, true);
      record.times.push(now());
      if (record.times.length >= limit) record.blockedUntil = now() + blockMs;
    },
    // Takes one of the key's `limit` places in the window: 0 when taken, else the seconds until the
    // oldest event leaves the window and a place is free.
    take(key) {
      const record = recordOf(key, true);
      if (record.times.length >= limit) return seconds(record.times[0] + windowMs - now());
      record.times.push(now());
      return 0;
    },
    // Counts an event that happened whatever the limit (it counts against later `take`s).
    note(key) {
      recordOf(key, true).times.push(now());
    },
    // Takes back the key's latest failure (it turned out not to be one).
    undo(key) {
      keys.get(key)?.times.pop();
    },
    forget(key) {
      keys.delete(key);
    },
  };
}

// The refusal the pages read: 429 with `detail`, and Retry-After in seconds.
export function tooMany(detail, retryAfter) {
  return new HttpError(429, detail, { retry_after: retryAfter }, { "Retry-After": String(retryAfter) });
}
