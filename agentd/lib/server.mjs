// The daemon's loopback HTTP server: "GET /health" for anyone on the machine, "POST /rpc" only with
// the right "X-Larkspan-Token". Every reply carries Content-Length and closes the connection.
import crypto from "node:crypto";
import http from "node:http";
import { offload } from "./offload.mjs";

const digest = (text) => crypto.createHash("sha256").update(text, "utf8").digest();

// Constant-time comparison; an empty presented token never matches.
export function tokenMatches(expected, presented) {
  if (typeof presented !== "string" || presented === "" || expected === "") return false;
  return crypto.timingSafeEqual(digest(expected), digest(presented));
}

// A method's result already serialised as JSON (UTF-8 bytes), so the event loop does not have to.
export class SerializedResult {
  constructor(json) {
    this.json = json;
  }
}

function reply(res, status, value) {
  const body =
    value.result instanceof SerializedResult
      ? Buffer.concat([Buffer.from('{"ok":true,"result":'), value.result.json, Buffer.from("}")])
      : JSON.stringify(value);
  res.writeHead(status, {
    "Content-Type": "application/json",
    "Content-Length": Buffer.byteLength(body),
    Connection: "close",
  });
  res.end(body);
}

// The largest request body taken; the program sends nothing near it.
const MAX_BODY_BYTES = 64 * 1024 * 1024;
// Bodies past this size are parsed on the worker thread (a large write_file), off the event loop.
const PARSE_INLINE_BYTES = 256 * 1024;

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        req.destroy();
        reject(new Error(`request body larger than ${MAX_BODY_BYTES} bytes`));
        return;
      }
      chunks.push(chunk);
    });
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

const messageOf = (error) => (error instanceof Error ? error.message : typeof error === "string" ? error : String(error));

// `methods` maps a method name to `async (params, context) => result`; a thrown error becomes the
// reply's "error" text. `context.afterReply(fn)` runs `fn` once the reply has been sent.
export function createAgentdServer({ token, methods, context }) {
  const server = http.createServer(async (req, res) => {
    const url = (req.url ?? "").split("?")[0];
    if (req.method === "GET" && url === "/health") {
      reply(res, 200, { ok: true, status: "ok" });
      return;
    }
    if (req.method !== "POST" || url !== "/rpc") {
      reply(res, 404, { ok: false, error: "not_found" });
      return;
    }
    if (!tokenMatches(token, req.headers["x-larkspan-token"])) {
      req.resume();
      reply(res, 401, { ok: false, error: "unauthorized" });
      return;
    }
    let request;
    try {
      const body = await readBody(req);
      request = body.length > PARSE_INLINE_BYTES ? await offload("parse", { bytes: body }, [body.buffer]) : JSON.parse(body.toString("utf8"));
    } catch (error) {
      reply(res, 400, { ok: false, error: `invalid_request:${messageOf(error)}` });
      return;
    }
    if (request === null || typeof request !== "object" || typeof request.method !== "string") {
      reply(res, 400, { ok: false, error: "invalid_request:method must be a string" });
      return;
    }
    const handler = Object.hasOwn(methods, request.method) ? methods[request.method] : undefined;
    if (handler === undefined) {
      reply(res, 404, { ok: false, error: `unknown_method:${request.method}` });
      return;
    }
    const pending = [];
    const callContext = { ...context, afterReply: (fn) => pending.push(fn) };
    try {
      const result = await handler(request.params ?? {}, callContext);
      res.on("finish", () => pending.forEach((fn) => fn()));
      reply(res, 200, { ok: true, result: result === undefined ? null : result });
    } catch (error) {
      reply(res, 200, { ok: false, error: messageOf(error) });
    }
  });
  server.keepAliveTimeout = 0;
  return server;
}
