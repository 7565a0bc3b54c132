// The service: CORS, CSRF, sessions and dispatch to the route modules under routes/.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { pipeline } from "node:stream";
import { fileURLToPath, pathToFileURL } from "node:url";
import { openDatabase } from "./db.mjs";
import { createOutbox } from "./mail.mjs";
import { createRouter } from "./router.mjs";
import { createSessions, csrfValid, recheckSession, CSRF_COOKIE, SESSION_COOKIE } from "./sessions.mjs";
import { sha256 } from "./crypto.mjs";
import { coreMigrations } from "./schema.mjs";
import { HttpError, Reply, parseCookies, parseJsonBody, readBody, mediaType, serializeCookie } from "./http.mjs";
import { dispatchUpgrade } from "./websocket.mjs";
import { createConnections } from "./connections.mjs";
import { BUDGET_DEFAULTS, RETRY_AFTER_S, createConnectionBudget } from "./connection-budget.mjs";

export const API_PREFIX = "/api/v1";
// Why a request's work is given up when its client leaves: one object for all, since a flood of
// connections closed right after sending would otherwise pay for an error and its stack trace each.
const CLIENT_GONE = Object.freeze(new Error("the client closed its connection"));
const JSON_LIMIT = 1024 * 1024;
// The most a request to a route that needs no session (sign-in, registration, ...) may send: more is
// refused with 413 before it is read.
const OPEN_BODY_LIMIT = 8 * 1024;
const HEADERS_TIMEOUT_MS = 10_000;
// Connections the system holds for the service before it takes them, oldest first. The service takes
// one each turn of its loop, so a fresh connection waits behind every one queued before it: a flood of
// connections keeps the queue full, and the queue's length is the wait of everyone else's (at about a
// thousand a second on a busy machine, a tenth of a second here, where the usual 511 made it half a
// second on each of a sign-in's two connections). Far more than a browser and the interface open at once.
export const LISTEN_BACKLOG = 128;
// Connections of ordinary requests (see connection-budget.mjs): far more than the interface and a
// browser keep open, and more than a full listen backlog, so that a fresh connection outlives one such
// batch of reconnecting slow ones and has its request read. At most two thirds of the connection
// budget, so the rest is there for sockets and streams.
const REQUEST_CONNECTIONS_MAX = 640;
const ALLOWED_METHODS = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";
// The headers the interface's API client sends on top of the simple ones.
const ALLOWED_HEADERS = [
  "Content-Type",
  "X-CSRF-Token",
  "x-quorve-ui-locale",
  "x-quorve-content-locale",
  "x-quorve-locale-context",
  "x-larkspan-client-platform",
].join(", ");

const here = path.dirname(fileURLToPath(import.meta.url));
const routesDir = path.join(here, "..", "routes");

export const DEFAULT_ORIGINS = ["app://localhost", "http://127.0.0.1:5065"];

export async function createApp(options) {
  const config = {
    host: "127.0.0.1",
    port: 5066,
    allowedOrigins: DEFAULT_ORIGINS,
    webOrigin: "http://127.0.0.1:5065",
    requireEmailVerification: false,
    appVersion: readAppVersion(),
    ...options,
  };
  fs.mkdirSync(config.dataDir, { recursive: true });

  const modules = [];
  for (const name of fs
    .readdirSync(routesDir)
    .filter((n) => n.endsWith(".mjs"))
    .sort()) {
    modules.push({ name, mod: await import(pathToFileURL(path.join(routesDir, name)).href) });
  }
  const migrations = [...coreMigrations];
  for (const { mod } of modules) migrations.push(...(mod.migrations ?? []));
  const db = openDatabase(config.dataDir, migrations);

  const router = createRouter();
  const connections = createConnections({ sessionAlive: (idHash) => sessions.alive(idHash) });
  const sessions = createSessions(db, connections);
  // accountCleanups: what modules keep of a user outside the database (running work, memory), dropped
  // by each function here when the account is deleted.
  const app = { config, db, router, outbox: createOutbox(config.dataDir), sessions, connections, accountCleanups: [], socketRoutes: new Map() };
  for (const { mod } of modules) mod.register?.(router, app);

  app.server = http.createServer(
    {
      // A deadline for a request's headers (checked every second rather than every 30); the body and the
      // answer have deadlines on idleness instead (see connection-budget.mjs), never on their length.
      headersTimeout: config.headersTimeoutMs ?? HEADERS_TIMEOUT_MS,
      requestTimeout: 0,
      connectionsCheckingInterval: 1000,
    },
    (req, res) => {
      const target = routeOf(app, req);
      const cookies = parseCookies(req.headers.cookie);
      const refusal = app.budget.admit(req, res, {
        owner: sessionOwner(app, req, cookies),
        bodyLimit: target.found?.route?.options.auth ? null : OPEN_BODY_LIMIT,
      });
      if (refusal?.answered) return;
      if (refusal) {
        const headers = { Vary: "Origin", ...corsHeaders(app, req.headers.origin), ...refusal.headers };
        return send(res, refusal.status, { detail: refusal.detail }, headers);
      }
      handle(app, req, res, target, cookies).catch((error) => {
        // A request whose client has left (its work given up, see ctx.signal) has no one to answer.
        if (res.headersSent || res.destroyed || error === CLIENT_GONE) return res.destroy();
        // Out of descriptors: nothing was stored (writes roll back), so the client may simply retry.
        if (error?.code === "EMFILE" || error?.code === "ENFILE") {
          return send(
            res,
            503,
            { detail: "service_busy" },
            { "Retry-After": String(RETRY_AFTER_S), Connection: "close", ...corsHeaders(app, req.headers.origin) },
          );
        }
        console.error("service: unhandled error", error);
        send(res, 500, { detail: "internal_error" });
      });
    },
  );
  app.budget = createConnectionBudget(app.server, {
    ...BUDGET_DEFAULTS,
    max: Math.min(REQUEST_CONNECTIONS_MAX, Math.floor((connections.maxConnections * 2) / 3)),
    // Past this many connections of every kind a new one is answered 503 at once, with a descriptor of
    // the reserve kept for SQLite and the upload folder, rather than dropped unanswered.
    connectionsMax: connections.maxConnections,
    ...config.budget,
  });
  app.server.on("upgrade", (req, socket, head) => dispatchUpgrade(app, req, socket, head));
  return app;
}

// The public address of this service (used in signed links); follows the port actually bound.
export function publicUrl(app) {
  if (app.config.publicUrl) return app.config.publicUrl;
  const address = app.server.address();
  return `http://${app.config.host}:${address?.port ?? app.config.port}`;
}

function readAppVersion() {
  try {
    const text = fs.readFileSync(path.join(here, "..", "..", "config", "app.json"), "utf8");
    const version = JSON.parse(text).version;
    if (typeof version === "string" && version) return version;
  } catch {
    // fall through
  }
  return "0.0.0";
}

// The request's address, method and route (null outside the API or for an unknown path), worked out
// once: whether the route needs a session decides the request's place before it is handled. An unknown
// route needs none (it is answered 404 unread).
function routeOf(app, req) {
  const url = new URL(req.url, "http://service.invalid");
  const method = req.method.toUpperCase();
  const inApi = url.pathname.startsWith(API_PREFIX + "/") || url.pathname === API_PREFIX;
  return { url, method, found: inApi ? app.router.match(method, url.pathname.slice(API_PREFIX.length) || "/") : null };
}

// The account of the session the request names (by cookie or bearer token), or null when it names none
// that stands: one indexed look-up, made before the request is given a place, so that places are shared
// by account.
function sessionOwner(app, req, cookies) {
  const bearer = /^Bearer ([A-Za-z0-9._~+/=-]{1,512})$/.exec(String(req.headers.authorization ?? "").trim())?.[1];
  const id = bearer ?? cookies[SESSION_COOKIE];
  return typeof id === "string" && id.length > 0 && id.length <= 512 ? app.sessions.owner(sha256(id)) : null;
}

function corsHeaders(app, origin) {
  if (!origin || !app.config.allowedOrigins.includes(origin)) return {};
  return { "Access-Control-Allow-Origin": origin, "Access-Control-Allow-Credentials": "true" };
}

async function handle(app, req, res, { url, method, found }, cookies) {
  const origin = req.headers.origin;
  const baseHeaders = { Vary: "Origin", ...corsHeaders(app, origin) };

  if (method === "OPTIONS") {
    if (!baseHeaders["Access-Control-Allow-Origin"]) return send(res, 403, { detail: "origin_not_allowed" }, { Vary: "Origin" });
    return send(res, 204, undefined, {
      ...baseHeaders,
      "Access-Control-Allow-Methods": ALLOWED_METHODS,
      "Access-Control-Allow-Headers": ALLOWED_HEADERS,
      "Access-Control-Max-Age": "600",
    });
  }

  // Aborted when the client closes the connection before its answer is sent: costly work waiting for
  // this request (a password hash, a paced wait) is given up rather than done for no one. Made when
  // first asked for: most requests never wait on anything.
  const gone = { controller: null, left: false };
  res.once("close", () => {
    if (res.writableFinished) return;
    gone.left = true;
    gone.controller?.abort(CLIENT_GONE);
  });
  const ctx = {
    app,
    req,
    res,
    method,
    url,
    query: url.searchParams,
    origin,
    cookies,
    get signal() {
      if (!gone.controller) {
        gone.controller = new AbortController();
        if (gone.left) gone.controller.abort(CLIENT_GONE);
      }
      return gone.controller.signal;
    },
  };
  ctx.setCookies = [];
  let result;
  try {
    if (!found) throw new HttpError(404, "not_found");
    if (found.methodNotAllowed) throw new HttpError(405, "method_not_allowed");
    const { route, params } = found;
    ctx.params = params;
    if (!route.options.auth || method === "GET" || method === "HEAD") await unlessGone(req, gone);
    const bearer = route.options.bearer ? bearerToken(req) : null;
    if (bearer !== null) {
      // A caller outside the browser (the local agent) names its session in the header. A browser never
      // sends this header on its own, so the CSRF echo is not asked for; a wrong token never falls back
      // to the cookie.
      ctx.session = app.sessions.lookup(bearer);
      if (!ctx.session) throw new HttpError(401, "invalid_token");
    } else {
      ctx.session = app.sessions.lookup(ctx.cookies[SESSION_COOKIE]);
      checkCsrf(app, ctx, route);
    }
    ctx.user = ctx.session ? ctx.session.user : null;
    if (route.options.auth && !ctx.user) throw new HttpError(401, "not_authenticated");
    if (route.options.body !== "raw" && !isMultipart(req) && method !== "GET" && method !== "HEAD") {
      ctx.body = parseJsonBody(await readBody(req, route.options.auth ? JSON_LIMIT : OPEN_BODY_LIMIT));
      recheckSession(ctx);
      if (route.options.auth && !ctx.user) throw new HttpError(401, "not_authenticated");
    }
    result = await route.handler(ctx);
  } catch (error) {
    if (!(error instanceof HttpError)) throw error;
    result = new Reply({ status: error.status, json: { detail: error.detail, ...error.extra }, headers: error.headers });
  }
  if (ctx.setCookies.length) baseHeaders["Set-Cookie"] = ctx.setCookies;
  if (result instanceof Reply) {
    if (result.file) return sendFile(app, res, result, baseHeaders);
    if (result.stream) return sendStream(res, result.stream, result.status, { ...baseHeaders, ...result.headers });
    if (result.body !== undefined) return sendRaw(res, result.status, result.body, { ...baseHeaders, ...result.headers });
    return send(res, result.status, result.json, { ...baseHeaders, ...result.headers });
  }
  if (result === undefined) return send(res, 204, undefined, baseHeaders);
  return send(res, 200, result, baseHeaders);
}

// A request that needs no session, or only reads, is begun once the service has looked again for what
// its client sent after it (the next poll): a client that left right after sending (a flood of sign-ins
// closed at once, read behind its backlog) is then seen gone and costs no work. A signed-in write is
// done even if its client has left. A client that closed its end has left: its answer could not be sent.
async function unlessGone(req, gone) {
  await new Promise((resolve) => setImmediate(() => setImmediate(resolve)));
  if (gone.left || req.socket.readableEnded || req.socket.destroyed) throw CLIENT_GONE;
}

function bearerToken(req) {
  const header = req.headers.authorization;
  if (typeof header !== "string") return null;
  const match = /^Bearer ([A-Za-z0-9._~+/=-]{1,512})$/.exec(header.trim());
  if (!match) throw new HttpError(401, "invalid_token");
  return match[1];
}

const isMultipart = (req) => mediaType(req) === "multipart/form-data";

// Mutations must echo the session's CSRF token in X-CSRF-Token. Multipart uploads cannot carry the header (the
// client sends none), so for them the Origin must be one of ours instead.
function checkCsrf(app, ctx, route) {
  if (ctx.method === "GET" || ctx.method === "HEAD" || route.options.csrf === false) return;
  if (isMultipart(ctx.req)) {
    if (!ctx.origin || !app.config.allowedOrigins.includes(ctx.origin)) throw new HttpError(403, "csrf_failed");
    return;
  }
  if (!csrfValid(ctx, ctx.req.headers["x-csrf-token"])) throw new HttpError(403, "csrf_failed");
}

export function setCookie(ctx, name, value, options) {
  ctx.setCookies.push(serializeCookie(name, value, options));
}

function send(res, status, json, headers) {
  if (status === 204 || json === undefined) {
    res.writeHead(status === 200 ? 204 : status, headers);
    return res.end();
  }
  const text = JSON.stringify(json);
  res.writeHead(status, {
    ...headers,
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(text),
    "Cache-Control": "no-store",
  });
  res.end(text);
}

function sendRaw(res, status, body, headers) {
  res.writeHead(status, { ...headers, "Content-Length": Buffer.byteLength(body) });
  res.end(body);
}

// Either side failing or going away ends both: a reader that leaves early closes the file that was read
// for it, and a file that fails to read cuts the reply short instead of leaving it hanging.
function sendStream(res, stream, status, headers) {
  res.writeHead(status, headers);
  pipeline(stream, res, (error) => {
    if (error && error.code !== "ERR_STREAM_PREMATURE_CLOSE") console.error("service: a streamed reply failed", error);
  });
}

// A file is opened only when the connection budget has a descriptor for it.
function sendFile(app, res, result, headers) {
  const release = app.budget.holdFile(res);
  if (!release) return send(res, 503, { detail: "service_busy" }, { ...headers, "Retry-After": String(RETRY_AFTER_S), Connection: "close" });
  const stream = fs.createReadStream(result.file);
  stream.once("close", release);
  sendStream(res, stream, result.status, { ...headers, ...result.headers });
}

export { SESSION_COOKIE, CSRF_COOKIE };
