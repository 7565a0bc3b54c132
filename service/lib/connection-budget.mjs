// The connections of ordinary requests share one budget of descriptors: those still sending their
// headers or body, those being answered, and the files their answers are read from. On one machine
// every client comes from the same address, so a cap per address would shut the user out with the
// flooder; instead the budget takes places from whoever makes no honest progress:
//   - past the budget, a new connection takes the place of the one that has waited longest without a
//     complete header (or, kept alive, for its next request) or with a body arriving slower than
//     `steadyBytesPerSecond`, else of an answer its client has not read for a sweep; a body that keeps
//     arriving steadily is never taken;
//   - when no place can be taken, the new connection's request is refused with 503 "service_busy" and
//     Retry-After, before anything is done for it;
//   - answers read from files (downloads, which need no session) hold at most a quarter of the budget,
//     so that clients that never read them cannot take the places of sign-ins and uploads; past it a
//     download is refused the same way;
//   - a body that sends nothing for `bodyIdleMs` is cut off (408 when a reader waits on it), and an
//     answer whose client reads nothing of it for `writeIdleMs` is dropped. Deadlines are on
//     idleness, never on the length of an honest transfer.
// Event streams and sockets leave the budget (`release`): lib/connections.mjs budgets them.
import { BODY_STALLED, HttpError } from "./http.mjs";

const SWEEP_MS = 1000;
// How far back a body's rate is measured.
const RATE_WINDOW_MS = 5000;
export const RETRY_AFTER_S = 5;

export const BUDGET_DEFAULTS = { bodyIdleMs: 10_000, writeIdleMs: 10_000, steadyBytesPerSecond: 1024 };

export function createConnectionBudget(server, { max, bodyIdleMs, writeIdleMs, steadyBytesPerSecond, now = Date.now }) {
  // Insertion order is age: the first entry has waited longest.
  const entries = new Map();
  const filesMax = Math.max(1, Math.floor(max / 4));
  let used = 0;
  let files = 0;

  const weight = (entry) => 1 + (entry.files ?? 0);
  const pending = (entry) => entry.socket.writableLength + (entry.res?.writableLength ?? 0);

  function drop(entry) {
    if (!entries.delete(entry.socket)) return;
    used -= weight(entry);
  }

  // Moves the entry to the end (youngest) in phase `phase`.
  function enter(entry, phase, extra = {}) {
    entries.delete(entry.socket);
    Object.assign(entry, { phase, since: now(), stalledSince: null, ...extra });
    entries.set(entry.socket, entry);
  }

  // Whether a body has been arriving at a steady rate over its last few seconds.
  function steady(entry) {
    const t = now();
    const ref = entry.samples.find((s) => t - s.at <= RATE_WINDOW_MS) ?? entry.samples.at(-1);
    const seconds = Math.max(1, (t - ref.at) / 1000);
    return (entry.socket.bytesRead - ref.bytes) / seconds >= steadyBytesPerSecond;
  }

  // The entry whose place a newcomer may take, or null: the one that has waited longest without a
  // complete header or with a body that is not arriving steadily, else the longest-stalled answer.
  function victim(except) {
    let stalled = null;
    for (const entry of entries.values()) {
      if (entry === except) continue;
      if (entry.phase === "waiting" || (entry.phase === "body" && !steady(entry))) return entry;
      if (entry.phase === "answering" && entry.stalledSince !== null && (!stalled || entry.stalledSince < stalled.stalledSince)) stalled = entry;
    }
    return stalled;
  }

  // Frees places until `need` more fit; answers whether they do.
  function makeRoom(need, except) {
    while (used + need > max) {
      const entry = victim(except);
      if (!entry) return false;
      drop(entry);
      entry.socket.destroy();
    }
    return true;
  }

  server.on("connection", (socket) => {
    const entry = { socket, phase: "waiting", since: now(), files: 0, samples: [] };
    entries.set(socket, entry);
    used += 1;
    entry.refused = !makeRoom(0, entry);
    socket.once("close", () => drop(entry));
  });
  server.on("upgrade", (req, socket) => {
    const entry = entries.get(socket);
    if (entry) drop(entry);
  });

  const sweep = setInterval(() => {
    const t = now();
    for (const entry of [...entries.values()]) {
      const { socket } = entry;
      if (entry.phase === "body") {
        const bytes = socket.bytesRead;
        if (bytes !== entry.samples.at(-1).bytes) entry.lastDataAt = t;
        entry.samples.push({ at: t, bytes });
        while (entry.samples.length > 2 && t - entry.samples[1].at > RATE_WINDOW_MS) entry.samples.shift();
        if (t - entry.lastDataAt >= bodyIdleMs) {
          const reader = entry.req[BODY_STALLED];
          drop(entry);
          if (reader) reader(new HttpError(408, "request_timeout", {}, { Connection: "close" }));
          else socket.destroy();
        }
      } else if (entry.phase === "answering") {
        const out = pending(entry);
        if (out === 0 || out !== entry.lastPending) entry.stalledSince = null;
        else entry.stalledSince ??= t;
        entry.lastPending = out;
        if (entry.stalledSince !== null && t - entry.stalledSince >= writeIdleMs) {
          drop(entry);
          socket.destroy();
        }
      }
    }
  }, SWEEP_MS);
  sweep.unref();
  server.on("close", () => clearInterval(sweep));

  return {
    // Called first for every request: false when it was refused (answered 503 here).
    admit(req, res) {
      const entry = entries.get(req.socket);
      if (!entry) return true;
      if (entry.refused) {
        drop(entry);
        res.writeHead(503, { "Content-Type": "application/json; charset=utf-8", "Retry-After": String(RETRY_AFTER_S), Connection: "close" });
        res.end(JSON.stringify({ detail: "service_busy" }));
        return false;
      }
      entry.req = req;
      entry.res = res;
      const hasBody = Number(req.headers["content-length"] ?? 0) > 0 || req.headers["transfer-encoding"] !== undefined;
      if (hasBody && !req.complete) {
        const t = now();
        enter(entry, "body", { lastDataAt: t, samples: [{ at: t, bytes: req.socket.bytesRead }] });
        req.once("end", () => entries.get(req.socket) === entry && enter(entry, "answering", { lastPending: 0 }));
      } else {
        enter(entry, "answering", { lastPending: 0 });
      }
      // Kept alive, the connection waits for its next request; cut off, it leaves.
      res.once("finish", () => {
        if (entries.get(req.socket) !== entry || !req.complete) return;
        enter(entry, "waiting", { req: null, res: null });
      });
      return true;
    },
    // An answer read from a file holds one more descriptor while it is sent: answers the function that
    // gives it back, or null when the budget has no room for it.
    holdFile(res) {
      const entry = entries.get(res.socket);
      if (!entry) return () => {};
      if (files >= filesMax || !makeRoom(1, entry)) return null;
      files += 1;
      entry.files += 1;
      used += 1;
      let held = true;
      return () => {
        if (!held) return;
        held = false;
        files -= 1;
        if (entries.get(res.socket) === entry) {
          entry.files -= 1;
          used -= 1;
        }
      };
    },
    // A long-lived answer (an event stream) leaves the budget.
    release(res) {
      const entry = entries.get(res.socket);
      if (entry) drop(entry);
    },
    get used() {
      return used;
    },
  };
}
