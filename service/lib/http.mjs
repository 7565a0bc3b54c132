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

// A handler's answer. Plain values become 200 JSON; undefined becomes 204.
export class Reply {
  constructor({ status = 200, json, body, stream, headers = {} }) {
    this.status = status;
    this.json = json;
    this.body = body;
    this.stream = stream;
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

export async function readBody(req, limit) {
  const declared = Number(req.headers["content-length"]);
  if (Number.isFinite(declared) && declared > limit) throw new HttpError(413, "payload_too_large");
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > limit) throw new HttpError(413, "payload_too_large");
    chunks.push(chunk);
  }
  return Buffer.concat(chunks);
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
