// The daemon's loopback HTTP server: "GET /health" for anyone on the machine, "POST /rpc" only with
// the right "X-Larkspan-Token". Every reply carries Content-Length and closes the connection.
import crypto from "node:crypto";
import http from "node:http";
import { offload, offloadOnly } from "./offload.mjs";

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

// A serialised result goes out this many bytes at a time, one slice a turn of the event loop: handed
// over whole, the socket takes as much of it as the kernel accepts in one call, tens of megabytes of
// copying during which nothing else is answered.
const REPLY_SLICE_BYTES = 64 * 1024;

function reply(res, status, value) {
  if (value.result instanceof SerializedResult) {
    // Written in pieces: joining them would copy the whole result once more on the event loop.
    const head = Buffer.from('{"ok":true,"result":');
    const json = value.result.json;
    res.writeHead(status, { "Content-Type": "application/json", "Content-Length": head.length + json.byteLength + 1, Connection: "close" });
    res.write(head);
    let offset = 0;
    const next = (error) => {
      if (error || res.destroyed) return;
      if (offset >= json.byteLength) {
        res.end("}");
        return;
      }
      const piece = json.subarray(offset, offset + REPLY_SLICE_BYTES);
      offset += piece.byteLength;
      res.write(piece, (failed) => setImmediate(next, failed));
    };
    next();
    return;
  }
  const body = JSON.stringify(value);
  res.writeHead(status, {
    "Content-Type": "application/json",
    "Content-Length": Buffer.byteLength(body),
    Connection: "close",
  });
  res.end(body);
}

// The largest request body taken; the program sends nothing near it.
const MAX_BODY_BYTES = 64 * 1024 * 1024;
// Bodies past this size go to the worker thread piece by piece as they arrive and are parsed there (a
// large write_file), so the event loop neither joins nor parses them; a write_file's long content comes
// back as bytes, handed over, never as a string (see offload-worker.mjs).
const PARSE_INLINE_BYTES = 256 * 1024;
let nextBodyJob = 1;

// The request as { request, content }: `content` is a write_file's content as bytes when it came that way.
function readRequest(req) {
  return new Promise((resolve, reject) => {
    let chunks = [];
    let size = 0;
    let job = null;
    const fail = (error) => {
      if (job !== null) offloadOnly("bodyDrop", { job });
      reject(error);
    };
    req.on("data", (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        req.destroy();
        fail(new Error(`request body larger than ${MAX_BODY_BYTES} bytes`));
        return;
      }
      if (job === null && size <= PARSE_INLINE_BYTES) {
        chunks.push(chunk);
        return;
      }
      if (job === null) {
        job = nextBodyJob++;
        for (const piece of chunks) offloadOnly("bodyPiece", { job, bytes: piece });
        chunks = [];
      }
      offloadOnly("bodyPiece", { job, bytes: chunk });
    });
    req.on("end", () => {
      if (job !== null) offload("bodyParse", { job }).then(resolve, reject);
      else {
        try {
          resolve({ request: JSON.parse(Buffer.concat(chunks).toString("utf8")), content: null });
        } catch (error) {
          reject(error);
        }
      }
    });
    req.on("error", fail);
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
    let content;
    try {
      ({ request, content } = await readRequest(req));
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
      const params = request.params ?? {};
      if (content) params.content = content;
      const result = await handler(params, callContext);
      res.on("finish", () => pending.forEach((fn) => fn()));
      reply(res, 200, { ok: true, result: result === undefined ? null : result });
    } catch (error) {
      reply(res, 200, { ok: false, error: messageOf(error) });
    }
  });
  server.keepAliveTimeout = 0;
  return server;
}
