// WebSocket endpoints of the service (the `ws` package, no server of its own). A route module calls
// registerSocket(app, path, onConnection, options) from register(); the upgrade is accepted only on that
// exact path. Every socket then has its Origin and session checked before the handler sees a byte: a
// foreign Origin is closed with 4403, a missing or expired session with 4401, which clients read as final.
import { WebSocketServer } from "ws";
import { parseCookies } from "./http.mjs";
import { SESSION_COOKIE } from "./sessions.mjs";

const API_PREFIX = "/api/v1";
export const CLOSE_UNAUTHENTICATED = 4401;
export const CLOSE_FORBIDDEN = 4403;

export function registerSocket(app, path, onConnection, { maxPayload = 64 * 1024 } = {}) {
  const wss = new WebSocketServer({ noServer: true, maxPayload, perMessageDeflate: false });
  app.socketRoutes.set(API_PREFIX + path, (req, socket, head) => {
    wss.handleUpgrade(req, socket, head, (ws) => {
      const origin = req.headers.origin;
      if (!origin || !app.config.allowedOrigins.includes(origin)) return ws.close(CLOSE_FORBIDDEN, "origin_not_allowed");
      const session = app.sessions.lookup(parseCookies(req.headers.cookie)[SESSION_COOKIE]);
      if (!session) return ws.close(CLOSE_UNAUTHENTICATED, "not_authenticated");
      ws.on("error", () => ws.terminate());
      onConnection(ws, { user: session.user, req });
    });
  });
  return wss;
}

// Sends `message` as JSON while the socket is open; a socket that is closing takes nothing more.
export function sendJson(ws, message) {
  if (ws.readyState === ws.OPEN) ws.send(JSON.stringify(message));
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
  let pathname = "";
  try {
    pathname = new URL(req.url, "http://service.invalid").pathname;
  } catch {
    // an unreadable target is refused below
  }
  const route = app.socketRoutes.get(pathname);
  if (!route) {
    socket.end("HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
    return;
  }
  route(req, socket, head);
}
