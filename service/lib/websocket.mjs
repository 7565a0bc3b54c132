// WebSocket endpoints of the service (the `ws` package, no server of its own). A route module calls
// registerSocket(app, path, onConnection, options) from register(); the upgrade is accepted only on that
// exact path. Every socket then has its Origin and session checked before the handler sees a byte: a
// foreign Origin is closed with 4403, a missing or expired session with 4401, which clients read as final.
// A user holds at most SOCKETS_PER_USER_MAX sockets (more are closed with 4429), the service as a whole
// only as many as its descriptor budget allows (then 1013, try again later), and a socket is closed with
// 4401 as soon as the session it was opened with ends. Frames cost a bounded amount of work: a socket's
// frames are taken one per turn of the event loop, and a socket or a user past its frame budget is
// closed with 1008 "too_many_frames" (see frameBudget), so one user's flood leaves others served.
import { WebSocketServer } from "ws";
import { parseCookies } from "./http.mjs";
import { SESSION_COOKIE } from "./sessions.mjs";

const API_PREFIX = "/api/v1";
export const CLOSE_UNAUTHENTICATED = 4401;
export const CLOSE_FORBIDDEN = 4403;
export const CLOSE_TOO_MANY = 4429;
export const CLOSE_TRY_AGAIN_LATER = 1013;
export const CLOSE_INTERNAL_ERROR = 1011;
// A client that leaves this much of what it was sent unread is closed with this code.
export const CLOSE_NOT_READING = 1008;
export const SEND_BACKLOG_MAX = 1024 * 1024;
// How long a closed socket's client has to read the rest and answer the close before it is cut off.
const CLOSE_GRACE_MS = 5000;
export const SOCKETS_PER_USER_MAX = 20;
// Frames a socket, and all of a user's sockets together, may send in a burst and then per second. The
// interface sends ten audio frames a second on a speech socket, and a text now and then.
export const FRAMES_PER_SOCKET = 100;
export const FRAMES_PER_USER = 200;
export const CLOSE_TOO_MANY_FRAMES = 1008;

// A budget of `size` frames refilled at `size` a second; take() answers whether a frame fits.
function frameBudget(size) {
  let left = size;
  let at = Date.now();
  return {
    take() {
      const now = Date.now();
      left = Math.min(size, left + ((now - at) * size) / 1000);
      at = now;
      if (left < 1) return false;
      left -= 1;
      return true;
    },
  };
}

// Per app, each user's frame budget shared by all of the user's sockets, with how many sockets use it.
const userBudgets = new WeakMap();

function userBudget(app, userId) {
  if (!userBudgets.has(app)) userBudgets.set(app, new Map());
  const budgets = userBudgets.get(app);
  let entry = budgets.get(userId);
  if (!entry) budgets.set(userId, (entry = { budget: frameBudget(FRAMES_PER_USER), sockets: 0 }));
  entry.sockets += 1;
  let released = false;
  return {
    take: () => entry.budget.take(),
    release() {
      if (released) return;
      released = true;
      entry.sockets -= 1;
      if (entry.sockets === 0 && budgets.get(userId) === entry) budgets.delete(userId);
    },
  };
}

// Closes the socket with `code` and cuts it off if the client does not answer within the grace period
// (a client that does not read never will).
function closeSocket(ws, code, reason) {
  if (ws.readyState === ws.CLOSED) return;
  if (ws.readyState === ws.OPEN) ws.close(code, reason);
  setTimeout(() => ws.terminate(), CLOSE_GRACE_MS).unref();
}

// How a refusal reads when it cannot wait for a socket to be opened and closed again.
const HTTP_REFUSALS = {
  [CLOSE_FORBIDDEN]: "403 Forbidden",
  [CLOSE_UNAUTHENTICATED]: "401 Unauthorized",
  [CLOSE_TOO_MANY]: "429 Too Many Requests",
  [CLOSE_TRY_AGAIN_LATER]: "503 Service Unavailable",
};

// Answers an upgrade request with a plain HTTP status and drops the connection once that is written,
// whether or not the client reads it.
function refuseUpgrade(socket, status) {
  socket.write(`HTTP/1.1 ${status}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
  socket.destroySoon();
}

// onConnection(ws, { user, req }) sets the connection up and returns the function that takes each of
// its messages (data, isBinary). A handler that throws closes that one socket with 1011; a socket that is
// closing takes no more messages.
export function registerSocket(app, path, onConnection, { maxPayload = 64 * 1024 } = {}) {
  // One message of a socket per turn of the event loop: a socket with many frames waiting cannot keep
  // the others (and every request) waiting while it is worked through.
  const wss = new WebSocketServer({ noServer: true, maxPayload, perMessageDeflate: false, allowSynchronousEvents: false });
  const failed = (ws, error) => {
    console.error(`service: socket ${path} failed`, error);
    closeSocket(ws, CLOSE_INTERNAL_ERROR, "internal_error");
  };
  // Checked before the handshake: a refused socket is opened only to be told why (its close code), and
  // only while few others wait for the same; past that the refusal is a plain HTTP status, so a client
  // that floods refused sockets and never reads ties up no descriptors.
  app.socketRoutes.set(API_PREFIX + path, (req, socket, head) => {
    let ws = null;
    const verdict = admission(req, () => (ws ? closeSocket(ws, CLOSE_UNAUTHENTICATED, "session_ended") : socket.destroy()));
    let release = verdict.release;
    if (verdict.refused) {
      release = app.connections.holdRefusal();
      if (!release) return refuseUpgrade(socket, HTTP_REFUSALS[verdict.refused[0]]);
    }
    // The place is given back however the connection ends, a failed handshake included.
    if (socket.destroyed) return release();
    socket.once("close", release);
    wss.handleUpgrade(req, socket, head, (upgraded) => {
      ws = upgraded;
      ws.on("error", () => ws.terminate());
      if (verdict.refused) return closeSocket(ws, ...verdict.refused);
      try {
        accept(ws, req, verdict.session);
      } catch (error) {
        failed(ws, error);
      }
    });
  });
  // Whether a socket may open: { session, release } with a place taken, or { refused: [code, reason] }.
  function admission(req, close) {
    const origin = req.headers.origin;
    if (!origin || !app.config.allowedOrigins.includes(origin)) return { refused: [CLOSE_FORBIDDEN, "origin_not_allowed"] };
    const session = app.sessions.lookup(parseCookies(req.headers.cookie)[SESSION_COOKIE]);
    if (!session) return { refused: [CLOSE_UNAUTHENTICATED, "not_authenticated"] };
    const admitted = app.connections.admit({ session, kind: "socket", cap: SOCKETS_PER_USER_MAX, close });
    if (admitted.refused === "busy") return { refused: [CLOSE_TRY_AGAIN_LATER, "service_busy"] };
    if (admitted.refused) return { refused: [CLOSE_TOO_MANY, "too_many_sockets"] };
    return { session, release: admitted.release };
  }
  function accept(ws, req, session) {
    const onMessage = onConnection(ws, { user: session.user, req });
    const own = frameBudget(FRAMES_PER_SOCKET);
    const shared = userBudget(app, session.user.id);
    ws.once("close", shared.release);
    ws.on("message", (data, isBinary) => {
      if (ws.readyState !== ws.OPEN || !onMessage) return;
      if (!own.take() || !shared.take()) {
        // Read no more of it: what it already sent would only be parsed to be thrown away.
        closeSocket(ws, CLOSE_TOO_MANY_FRAMES, "too_many_frames");
        ws.pause();
        return;
      }
      try {
        onMessage(data, isBinary);
      } catch (error) {
        failed(ws, error);
      }
    });
  }
  return wss;
}

// Sends `message` as JSON while the socket is open; a socket that is closing takes nothing more, and one
// whose client has left SEND_BACKLOG_MAX unread is closed instead of buffering without end.
export function sendJson(ws, message) {
  if (ws.readyState !== ws.OPEN) return;
  ws.send(JSON.stringify(message));
  if (ws.bufferedAmount > SEND_BACKLOG_MAX) {
    console.error(`service: closing a socket whose client left ${ws.bufferedAmount} bytes unread`);
    closeSocket(ws, CLOSE_NOT_READING, "client_not_reading");
  }
}

// The value a text frame holds as JSON; undefined for a binary frame or text that is not JSON.
export function jsonMessage(data, isBinary) {
  if (isBinary) return undefined;
  try {
    return JSON.parse(data.toString("utf8"));
  } catch {
    return undefined;
  }
}

// Installed once by createApp: hands an upgrade to the socket registered for its path, or refuses it.
export function dispatchUpgrade(app, req, socket, head) {
  socket.on("error", () => socket.destroy());
  let pathname = "";
  try {
    pathname = new URL(req.url, "http://service.invalid").pathname;
  } catch {
    // an unreadable target is refused below
  }
  const route = app.socketRoutes.get(pathname);
  if (!route) return refuseUpgrade(socket, "404 Not Found");
  try {
    route(req, socket, head);
  } catch (error) {
    console.error("service: a socket could not be opened", error);
    socket.destroy();
  }
}
