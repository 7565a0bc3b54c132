// The connections a signed-in caller holds open (sockets, event streams). Each is admitted against the
// caller's cap for its kind and against one service-wide budget that leaves descriptors for ordinary
// requests, so one user at a cap (or many users at theirs) never stops others from signing in; each is
// closed as soon as the session it was opened with ends.
import fs from "node:fs";

// Descriptors kept for what the service opens itself: SQLite's files, uploads, the outbox.
const FILE_RESERVE = 32;
// Connections kept for ordinary requests (sign-in among them) beyond the long-lived ones.
const REQUEST_RESERVE_MIN = 64;
// How often connections are checked against their sessions (a session can also end by expiring).
const SWEEP_MS = 60_000;
// Refused sockets that may wait at once for their client to take the close; each holds a descriptor.
const REFUSALS_MAX = 32;

// The soft limit on open descriptors, read once at start; 1024 where it cannot be read.
export function descriptorLimit() {
  try {
    const line = fs
      .readFileSync("/proc/self/limits", "utf8")
      .split("\n")
      .find((l) => l.startsWith("Max open files"));
    const soft = line?.split(/\s+/)[3];
    if (soft === "unlimited") return Number.MAX_SAFE_INTEGER;
    const value = Number(soft);
    if (Number.isInteger(value) && value > 0) return value;
  } catch {
    // not Linux: fall through
  }
  return 1024;
}

export function openDescriptors() {
  try {
    return fs.readdirSync("/proc/self/fd").length;
  } catch {
    return 0;
  }
}

// `sessionAlive(idHash)` answers whether a session still stands; the sweep closes what outlived its own.
export function createConnections({ sessionAlive, limit = descriptorLimit(), inUse = openDescriptors() }) {
  // Every accepted connection costs a descriptor; past this the server turns new ones away at once.
  const maxConnections = Math.max(1, limit - inUse - FILE_RESERVE);
  // Refused sockets waiting to be told why have places of their own, outside the budget.
  const budget = Math.max(1, maxConnections - Math.max(REQUEST_RESERVE_MIN, Math.floor(limit / 8)) - REFUSALS_MAX);
  const byUser = new Map();
  let open = 0;
  let refusing = 0;

  function closeAll(entries) {
    for (const entry of [...entries]) {
      try {
        entry.close();
      } catch (error) {
        console.error("service: closing a connection failed", error);
      }
    }
  }

  const entriesOf = (userId) => byUser.get(userId) ?? new Set();

  const sweep = setInterval(() => {
    const verdicts = new Map();
    const stale = [];
    for (const entries of byUser.values()) {
      for (const entry of entries) {
        if (!verdicts.has(entry.idHash)) verdicts.set(entry.idHash, sessionAlive(entry.idHash));
        if (!verdicts.get(entry.idHash)) stale.push(entry);
      }
    }
    closeAll(stale);
  }, SWEEP_MS);
  sweep.unref();

  return {
    maxConnections,
    // Takes a place for one connection of `kind` opened with `session`. Answers { release } (to call
    // once it is closed), or { refused: "busy" } when the service's budget is spent, or
    // { refused: "cap" } when the user already holds `cap` of this kind. `close` is called when the
    // session ends.
    admit({ session, kind, cap, close }) {
      if (open >= budget) return { refused: "busy" };
      const userId = session.user.id;
      let entries = byUser.get(userId);
      if (cap !== undefined && entries && [...entries].filter((e) => e.kind === kind).length >= cap) return { refused: "cap" };
      if (!entries) byUser.set(userId, (entries = new Set()));
      const entry = { kind, idHash: session.idHash, close };
      entries.add(entry);
      open += 1;
      let released = false;
      return {
        release() {
          if (released) return;
          released = true;
          open -= 1;
          entries.delete(entry);
          if (entries.size === 0 && byUser.get(userId) === entries) byUser.delete(userId);
        },
      };
    },
    // Takes a place for a refused socket while its client is told why; answers the function that gives
    // it back, or null when REFUSALS_MAX already wait and the refusal must drop the connection at once.
    holdRefusal() {
      if (refusing >= REFUSALS_MAX) return null;
      refusing += 1;
      let released = false;
      return () => {
        if (released) return;
        released = true;
        refusing -= 1;
      };
    },
    endSession(session) {
      closeAll([...entriesOf(session.user.id)].filter((e) => e.idHash === session.idHash));
    },
    endUser(userId) {
      closeAll(entriesOf(userId));
    },
  };
}
