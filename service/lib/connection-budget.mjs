// The connections of ordinary requests share one budget of descriptors: those still sending their
// headers or body, those being answered, and the files their answers are read from. On one machine
// every client comes from the same address, so a cap per address would shut the user out with the
// flooder; instead the budget takes places from whoever makes no honest progress, and keeps a share for
// requests that carry a valid session:
//   - past the budget, a new connection takes the place of the one that has made no honest progress the
//     longest: first one that sent part of a header and stopped, a body that cannot arrive in time at
//     its current pace (see below), or an answer its client has not read for a sweep; then one that has
//     sent nothing (or, kept alive, nothing for its next request), oldest first, but not one the service
//     has not read for FRESH_MS since it came. A request given up while its body arrives is answered
//     503 with Retry-After (its body read off, nothing done for it), and a connection that sent nothing
//     is answered so too, for a client that sends its request late; others are closed;
//   - when no place can be taken, the connection is still read, to be told why (at most REFUSALS_MAX at
//     once; past that the oldest of them that sent part of a header makes room, else the newcomer is
//     answered 503 at once, unread): its request gets a place if one can be had by then, else it is
//     refused with 503 "service_busy" and Retry-After (413 when it declares too large a body), before
//     anything is done for it;
//   - places are shared by account: an account whose requests hold more than an eighth of the budget
//     gives up its places (the oldest first, whatever their progress) before anyone else's honest ones,
//     so one account's flood of slow uploads leaves room for every other user; past its share while the
//     budget is full, an account's further requests are refused at once (503 with Retry-After), so its
//     reconnections cost one answer each rather than its older requests; and a request with a valid
//     session may also take the place of one without (under way rather than one yet to send its
//     request), as long as its account holds less than its eighth and the connections without a session
//     hold more than an eighth together: so a flood without a session never keeps a signed-in user from
//     reading or writing, and a signed-in flood never takes the places of the few who are signing in or
//     up (their requests are answered, never cut off). A signed-in user's kept-alive connection waiting
//     for its next request is never given up for a connection whose request is yet to be read (the
//     server closes it itself after a few idle seconds);
//   - a body of a request to a route that needs no session (sign-in, registration, ...) has
//     `openBodyMs` to arrive whole, then it is cut off (408); it arrives steadily while its pace brings
//     the rest before then. A body of a signed-in request (an upload) has no deadline on its length: it
//     is steady while it arrives at `steadyBytesPerSecond`;
//   - answers read from files (downloads, which need no session) hold at most a quarter of the budget,
//     so that clients that never read them cannot take the places of sign-ins and uploads; past it a
//     download is refused the same way;
//   - a body that sends nothing for `bodyIdleMs` is cut off (408 when a reader waits on it), and an
//     answer whose client reads nothing of it for `writeIdleMs` is dropped;
//   - a connection closed after an answer given before its request's body was read (a refusal: 413,
//     408, 503, ...) first reads and discards the rest of the body, for at most LINGER_MS and
//     LINGER_BYTES, so that a client that writes its whole body before reading reads the answer instead
//     of a broken pipe;
//   - past `connectionsMax` connections of every kind (what the descriptor limit allows), a new one is
//     answered 503 at once rather than dropped.
// Event streams and sockets leave the budget (`release`): lib/connections.mjs budgets them.
import { BODY_STALLED, HttpError, refuseBody } from "./http.mjs";

const SWEEP_MS = 1000;
// How far back a body's rate is measured.
const RATE_WINDOW_MS = 5000;
// How long a new connection that has sent nothing yet keeps its place: a busy client may take a moment
// to write its request once connected, and the service to read it.
const FRESH_MS = 250;
// Connections past the budget read at once to be told why they are refused; each holds a descriptor.
const REFUSALS_MAX = 64;
// How long, and how much more, a refused request's body is read before its connection closes; and how
// many such connections may linger at once (past them one closes at once).
const LINGER_MS = 2000;
const LINGER_BYTES = 16 * 1024 * 1024;
const LINGERING_MAX = 64;
export const RETRY_AFTER_S = 5;

export const BUDGET_DEFAULTS = { bodyIdleMs: 10_000, writeIdleMs: 10_000, steadyBytesPerSecond: 1024, openBodyMs: 5000 };

const BUSY_HEADERS = { "Retry-After": String(RETRY_AFTER_S), Connection: "close" };
const busy = () => ({ status: 503, detail: "service_busy", headers: { ...BUSY_HEADERS } });
const tooLargeRefusal = () => ({ status: 413, detail: "payload_too_large", headers: { Connection: "close" } });
const BUSY_TEXT = JSON.stringify({ detail: "service_busy" });
const TURNED_AWAY =
  "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json; charset=utf-8\r\n" +
  `Retry-After: ${RETRY_AFTER_S}\r\nConnection: close\r\nContent-Length: ${BUSY_TEXT.length}\r\n\r\n${BUSY_TEXT}`;
// How long a connection answered at once may take to leave before it is closed from this end.
const TURN_AWAY_MS = 1000;

export function createConnectionBudget(server, { max, bodyIdleMs, writeIdleMs, steadyBytesPerSecond, openBodyMs, connectionsMax = Infinity, now = Date.now }) {
  // Insertion order is age: the first entry has waited longest.
  const entries = new Map();
  // Connections past the budget, by socket, read only to be told why (or placed, with a session).
  const refused = new Map();
  // Connections answered 503 at once (see turnAway); a request read from them meanwhile is not served.
  const turnedAway = new WeakSet();
  const filesMax = Math.max(1, Math.floor(max / 4));
  const accountShare = Math.max(1, Math.floor(max / 8));
  // Places held by each account (its requests, and its kept-alive connections between them).
  const byOwner = new Map();
  let used = 0;
  let files = 0;
  let open = 0;
  let lingering = 0;

  const held = (owner) => (owner === null ? 0 : (byOwner.get(owner) ?? 0));
  function own(entry, owner) {
    if (entry.owner === owner) return;
    if (entry.owner !== null) {
      const left = held(entry.owner) - 1;
      if (left > 0) byOwner.set(entry.owner, left);
      else byOwner.delete(entry.owner);
    }
    entry.owner = owner;
    if (owner !== null) byOwner.set(owner, held(owner) + 1);
  }

  const weight = (entry) => 1 + (entry.files ?? 0);
  const pending = (entry) => entry.socket.writableLength + (entry.res?.writableLength ?? 0);

  function drop(entry) {
    if (!entries.delete(entry.socket)) return;
    used -= weight(entry);
    own(entry, null);
  }

  // Moves the entry to the end (youngest) in phase `phase`.
  function enter(entry, phase, extra = {}) {
    entries.delete(entry.socket);
    Object.assign(entry, { phase, since: now(), stalledSince: null, ...extra });
    entries.set(entry.socket, entry);
  }

  // Bytes a second a body has arrived at over its last few seconds (up to now).
  function pace(entry, t) {
    const ref = entry.samples.find((s) => t - s.at <= RATE_WINDOW_MS) ?? entry.samples.at(-1);
    return ((entry.socket.bytesRead - ref.bytes) * 1000) / Math.max(1, t - ref.at);
  }

  // Whether a body arrives as it should: in time for its deadline at its current pace, or without a
  // deadline at the steady rate.
  function steady(entry, t) {
    // All of it has come (read with its headers, or since), though the service has yet to take it.
    if (entry.req.complete) return true;
    if (entry.deadline === null) return pace(entry, t) >= steadyBytesPerSecond;
    const left = entry.declared - (entry.socket.bytesRead - entry.startBytes);
    return left <= 0 || (pace(entry, t) * (entry.deadline - t)) / 1000 >= left;
  }

  // How far the entry is from honest progress, as [rank, since] (lower ranks make room first), or null
  // while it makes some. A connection that sent part of a header, a body that will not arrive in time
  // and an answer nobody reads rank first; then one that sent nothing yet (or, kept alive, nothing since
  // its last request), unless it came less than FRESH_MS ago.
  // An account past its share ranks next, all its places alike; a signed-in user's kept-alive connection
  // waiting for its next request makes room only for a request that carries a session (`forSession`).
  // `incoming` is the account of the request the room is made for (its place counted as if taken), so
  // that an account at its share makes room from its own places first.
  function idleness(entry, t, forSession, incoming) {
    if (entry.lingering) return [0, entry.since];
    if (entry.phase === "waiting") {
      if (entry.socket.bytesRead > entry.readFrom) return [0, entry.since];
    } else if (entry.phase === "body") {
      if (!steady(entry, t)) return [0, entry.since];
    } else if (entry.stalledSince !== null) return [0, entry.stalledSince];
    if (entry.owner !== null && held(entry.owner) + (entry.owner === incoming ? 1 : 0) > accountShare) return [1, entry.since];
    if (entry.phase !== "waiting") return null;
    // What a new connection sent is known only once the service has read it: until then (on a busy
    // machine that can be long after it was taken) it has not been seen sending nothing.
    if (entry.since === entry.connectedAt && (entry.lookedAt === null || t - entry.lookedAt < FRESH_MS)) return null;
    if (entry.owner === null) return [2, entry.since];
    return forSession ? [3, entry.since] : null;
  }

  // The entry other than `except` that is furthest from honest progress; null when none.
  function victim(except, forSession, incoming = null) {
    const t = now();
    let found = null;
    let worst = null;
    for (const entry of entries.values()) {
      if (entry === except) continue;
      const idle = idleness(entry, t, forSession, incoming);
      if (idle && (!worst || idle[0] < worst[0] || (idle[0] === worst[0] && idle[1] < worst[1]))) [found, worst] = [entry, idle];
    }
    return found;
  }

  // A request whose body is under way is answered 503 (its body, read off, does nothing); a connection
  // that has sent nothing yet is answered 503 too, read by a client that sends its request late; others
  // (a kept-alive connection between requests, an answer under way) are closed.
  function evict(entry) {
    drop(entry);
    const { socket, req, res } = entry;
    if (entry.phase === "body" && !req.complete && !res.headersSent && !entry.lingering) {
      refuseBody(req, new HttpError(503, "service_busy", {}, { ...BUSY_HEADERS }));
    } else if (entry.phase === "waiting" && socket.bytesRead === 0 && !entry.lingering) {
      turnAway(socket);
    } else socket.destroy();
  }

  // Frees places until `need` more fit for `entry`; answers whether they do. A request of an account
  // (`owner`) within its share may take the place of the oldest without a session, even one making
  // progress.
  function makeRoom(entry, need, owner = null) {
    while (used + need > max) {
      // Only an account within its share may take what others hold while they make progress.
      const within = owner !== null && held(owner) + (entry.owner === owner ? 0 : 1) <= accountShare;
      let other = victim(entry, within, entry.owner === owner ? null : owner);
      if (!other && within) {
        // One under way before one that has not sent its request yet (which may be another user's).
        const without = [...entries.values()].filter((e) => e !== entry && e.owner === null && !e.lingering);
        if (without.length > accountShare) other = without.find((e) => e.phase !== "waiting") ?? without[0];
      }
      if (!other) return false;
      evict(other);
    }
    return true;
  }

  function place(entry, owner) {
    if (!makeRoom(entry, 1, owner)) return false;
    entries.set(entry.socket, entry);
    used += 1;
    own(entry, owner);
    return true;
  }

  // Instead of closing at once after an answer given before the request's body was read (which resets
  // a client still writing it, so it never reads the answer), the connection says it is done and reads
  // the rest until its client leaves or the body ends, for LINGER_MS and LINGER_BYTES at most. A further
  // request read from it meanwhile is not served.
  function linger(entry) {
    const { socket } = entry;
    const body = entry.req;
    if (!body || body.complete || lingering >= LINGERING_MAX) return socket.constructor.prototype.destroySoon.call(socket);
    lingering += 1;
    entry.lingering = true;
    turnedAway.add(socket);
    socket.end();
    body.resume();
    const until = now() + LINGER_MS;
    const from = socket.bytesRead;
    const check = setInterval(() => {
      if (body.complete || now() >= until || socket.bytesRead - from > LINGER_BYTES) socket.destroy();
    }, 50);
    check.unref();
    body.once("end", () => socket.destroy());
    socket.once("end", () => socket.destroy());
    socket.once("close", () => {
      clearInterval(check);
      lingering -= 1;
    });
  }

  // Past REFUSALS_MAX, a connection is answered 503 at once, without its request being read, and closed.
  function turnAway(socket) {
    turnedAway.add(socket);
    socket.destroySoon = socket.constructor.prototype.destroySoon;
    socket.end(TURNED_AWAY);
    setTimeout(() => socket.destroy(), TURN_AWAY_MS).unref();
  }

  server.on("connection", (socket) => {
    const t = now();
    // Every field an entry ever has is set here, so entries keep one shape (a flood makes many).
    const entry = {
      socket,
      phase: "waiting",
      since: t,
      connectedAt: t,
      stalledSince: null,
      readFrom: 0,
      files: 0,
      samples: [],
      lastDataAt: t,
      startBytes: 0,
      declared: 0,
      deadline: null,
      lastPending: 0,
      owner: null,
      req: null,
      res: null,
      lingering: false,
      lookedAt: null,
    };
    open += 1;
    // After the next poll of the loop, what the client sent before it was taken has been read.
    setImmediate(() => setImmediate(() => (entry.lookedAt = now())));
    socket.once("close", () => {
      open -= 1;
      drop(entry);
      refused.delete(socket);
    });
    // The server closes a connection after its answer with this (see linger).
    socket.destroySoon = () => linger(entry);
    if (open > connectionsMax) return turnAway(socket);
    if (place(entry, null)) return;
    if (refused.size >= REFUSALS_MAX) {
      // Room is made by the oldest that sent part of a header and stopped, else by the newcomer.
      const stalled = [...refused.values()].find((e) => e.socket.bytesRead > 0);
      if (!stalled) return turnAway(socket);
      refused.delete(stalled.socket);
      stalled.socket.destroy();
    }
    refused.set(socket, entry);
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
        const late = t - entry.lastDataAt >= bodyIdleMs || (entry.deadline !== null && t >= entry.deadline);
        if (late && !entry.req.complete) {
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
    // Called first for every request, with whether it carries a valid session and, for a route that
    // needs none, the most its body may declare: answers null, or the refusal to answer with (the
    // connection is closed after it), or { answered } when the connection was already answered.
    admit(req, res, { owner = null, bodyLimit = null }) {
      const { socket } = req;
      if (turnedAway.has(socket)) return { answered: true };
      const declared = Number(req.headers["content-length"] ?? 0);
      const tooLarge = bodyLimit !== null && declared > bodyLimit;
      let entry = entries.get(socket);
      if (!entry) {
        entry = refused.get(socket);
        if (!entry) return null;
        refused.delete(socket);
        entry.req = req;
        // Refused for its size, it needs no place; else places may have been freed since it came.
        if (tooLarge) return tooLargeRefusal();
        if (!place(entry, owner)) return busy();
      } else {
        // A kept-alive connection's next request may come with or without a session, or another's.
        own(entry, owner);
      }
      // An account past its share while the budget is full is refused at once rather than let in to
      // make another of its requests give way: its flood of reconnections costs one answer each.
      if (!tooLarge && owner !== null && held(owner) > accountShare && used >= max) {
        enter(entry, "answering", { req, res, lastPending: 0 });
        return busy();
      }
      if (tooLarge) {
        enter(entry, "answering", { req, res, lastPending: 0 });
        return tooLargeRefusal();
      }
      entry.req = req;
      entry.res = res;
      const hasBody = declared > 0 || req.headers["transfer-encoding"] !== undefined;
      if (hasBody && !req.complete) {
        const t = now();
        const bytes = socket.bytesRead;
        enter(entry, "body", {
          lastDataAt: t,
          samples: [{ at: t, bytes }],
          startBytes: bytes,
          // Without a declared length, the most it may send.
          declared: declared > 0 ? declared : (bodyLimit ?? 0),
          deadline: bodyLimit === null ? null : t + openBodyMs,
        });
        req.once("end", () => entries.get(socket) === entry && enter(entry, "answering", { lastPending: 0 }));
      } else {
        enter(entry, "answering", { lastPending: 0 });
      }
      // Kept alive, the connection waits for its next request; cut off, it leaves.
      res.once("finish", () => {
        if (entries.get(socket) !== entry || !req.complete) return;
        enter(entry, "waiting", { req: null, res: null, readFrom: socket.bytesRead });
      });
      return null;
    },
    // An answer read from a file holds one more descriptor while it is sent: answers the function that
    // gives it back, or null when the budget has no room for it.
    holdFile(res) {
      const entry = entries.get(res.socket);
      if (!entry) return () => {};
      if (files >= filesMax || !makeRoom(entry, 1)) return null;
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
