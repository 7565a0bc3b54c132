// Small HTTP helpers shared by the router and the route modules: replies, errors, cookies, bodies.

export class HttpError extends Error {
  constructor(status, detail, extra = {}, headers = {}) {
    super(detail);
    this.status = status;
    this.detail = detail;
    this.extra = extra;
    this.headers = headers;
  }
}

// A handler's answer. Plain values become 200 JSON; undefined becomes 204. `file` is the path of a file
// to send, opened only once there is room for it.
export class Reply {
  constructor({ status = 200, json, body, stream, file, headers = {} }) {
    this.status = status;
    this.json = json;
    this.body = body;
    this.stream = stream;
    this.file = file;
    this.headers = headers;
  }
}

export const reply = (status, json, headers = {}) => new Reply({ status, json, headers });
export const redirect = (location, status = 303) => new Reply({ status, body: "", headers: { Location: location, "Cache-Control": "no-store" } });
export const html = (text, status = 200) =>
  new Reply({
    status,
    body: text,
    headers: { "Content-Type": "text/html; charset=utf-8", "Cache-Control": "no-store" },
  });

export function parseCookies(header) {
  const out = {};
  if (!header) return out;
  for (const part of header.split(";")) {
    const i = part.indexOf("=");
    if (i < 0) continue;
    const name = part.slice(0, i).trim();
    if (!name || name in out) continue;
    let value = part.slice(i + 1).trim();
    try {
      value = decodeURIComponent(value);
    } catch {
      // keep the raw text
    }
    out[name] = value;
  }
  return out;
}

export function serializeCookie(name, value, { maxAge, httpOnly = false, sameSite = "Lax", path = "/" } = {}) {
  let text = `${name}=${encodeURIComponent(value)}; Path=${path}; SameSite=${sameSite}`;
  if (maxAge !== undefined) text += `; Max-Age=${Math.max(0, Math.floor(maxAge))}`;
  if (httpOnly) text += "; HttpOnly";
  return text;
}

// Set on a request while readBody waits for its body: the connection budget calls it with the 408 when
// the body stops arriving (lib/connection-budget.mjs).
export const BODY_STALLED = Symbol("bodyStalled");
// Set on a request whose body was refused (its place given up) before anything read it.
const BODY_REFUSED = Symbol("bodyRefused");

// Refuses a request's body with `error`: its reader gets the error now, or the first to read it later.
export function refuseBody(req, error) {
  const reader = req[BODY_STALLED];
  if (reader) reader(error);
  else req[BODY_REFUSED] = error;
}

export function readBody(req, limit) {
  if (req[BODY_REFUSED]) return Promise.reject(req[BODY_REFUSED]);
  const declared = Number(req.headers["content-length"]);
  if (Number.isFinite(declared) && declared > limit) return Promise.reject(new HttpError(413, "payload_too_large", {}, { Connection: "close" }));
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    const finish = (error) => {
      req.off("data", onData).off("end", onEnd).off("error", finish).off("close", onClose);
      delete req[BODY_STALLED];
      if (error) {
        req.pause();
        reject(error);
      } else resolve(Buffer.concat(chunks));
    };
    const onData = (chunk) => {
      size += chunk.length;
      if (size > limit) return finish(new HttpError(413, "payload_too_large", {}, { Connection: "close" }));
      chunks.push(chunk);
    };
    const onEnd = () => finish(null);
    // The client left before its body was complete.
    const onClose = () => finish(new HttpError(400, "body_incomplete", {}, { Connection: "close" }));
    req.on("data", onData).on("end", onEnd).on("error", finish).on("close", onClose);
    req[BODY_STALLED] = finish;
  });
}

export function parseJsonBody(buffer) {
  if (buffer.length === 0) return undefined;
  try {
    return JSON.parse(buffer.toString("utf8"));
  } catch {
    throw new HttpError(400, "invalid_json");
  }
}

// A whole number from 0 to `max` in the query parameter `name`, or `fallback` when it is absent; anything
// else fails validation on that field.
export function queryInt(query, name, fallback, max) {
  const raw = query.get(name);
  if (raw === null) return fallback;
  const value = Number(raw);
  if (!Number.isInteger(value) || value < 0 || value > max) throw new HttpError(422, "validation_failed", { field: name });
  return value;
}

export function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

export function mediaType(req) {
  return String(req.headers["content-type"] ?? "")
    .split(";")[0]
    .trim()
    .toLowerCase();
}
