// Serves the web export the way the desktop shell serves it: "/" is index.html; otherwise the path,
// path.html, path/index.html; pages of the dynamic routes come from their "__larkspan__" export; anything
// else falls back to index.html. Extra roots (test pages) are searched after the export.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";

const DYNAMIC_ROUTES = ["/task/", "/journeys/", "/review/companion/"];
const PLACEHOLDER = "__larkspan__";
const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".map": "application/json",
  ".txt": "text/plain; charset=utf-8",
  ".webmanifest": "application/manifest+json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".ttf": "font/ttf",
  ".mp3": "audio/mpeg",
  ".wav": "audio/wav",
};

function fileIn(root, urlPath) {
  const full = path.join(root, urlPath);
  // The normalised path must stay inside the root.
  if (full !== root && !full.startsWith(root + path.sep)) return null;
  try {
    return fs.statSync(full).isFile() ? full : null;
  } catch {
    return null;
  }
}

function findPage(roots, p) {
  for (const root of roots) {
    for (const candidate of [p, `${p}.html`, `${p}/index.html`]) {
      const file = fileIn(root, candidate);
      if (file) return file;
    }
  }
  return null;
}

function placeholderPath(p) {
  for (const route of DYNAMIC_ROUTES) {
    if (!p.startsWith(route)) continue;
    const rest = p.slice(route.length);
    const slash = rest.indexOf("/");
    const id = slash < 0 ? rest : rest.slice(0, slash);
    if (!id || id === PLACEHOLDER) return null;
    return route + PLACEHOLDER + (slash < 0 ? "" : rest.slice(slash));
  }
  return null;
}

export function resolveFile(roots, requestPath) {
  let p;
  try {
    p = decodeURIComponent(requestPath);
  } catch {
    p = requestPath;
  }
  p = "/" + p.replace(/^\/+/, "");
  while (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
  if (p !== "/") {
    const direct = findPage(roots, p);
    if (direct) return direct;
    const dynamic = placeholderPath(p);
    const viaPlaceholder = dynamic && findPage(roots, dynamic);
    if (viaPlaceholder) return viaPlaceholder;
  }
  return findPage(roots, "/index.html");
}

export function startStaticServer({ roots, host = "127.0.0.1", port = 5065 }) {
  const resolved = roots.map((r) => path.resolve(r));
  const server = http.createServer((req, res) => {
    const urlPath = new URL(req.url, "http://static.invalid").pathname;
    const file = resolveFile(resolved, urlPath);
    if (!file || !["GET", "HEAD"].includes(req.method)) {
      res.writeHead(file ? 405 : 404, { "Content-Type": "text/plain; charset=utf-8" });
      return res.end(file ? "method not allowed" : "not found");
    }
    const type = TYPES[path.extname(file).toLowerCase()] ?? "application/octet-stream";
    res.writeHead(200, { "Content-Type": type, "Content-Length": fs.statSync(file).size, "Cache-Control": "no-store" });
    if (req.method === "HEAD") return res.end();
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, host, () => resolve(server));
  });
}
