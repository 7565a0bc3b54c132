// Uploaded files: stored under the data folder, handed out through signed, expiring addresses.
import fs from "node:fs";
import path from "node:path";
import { HttpError, Reply, readBody } from "../lib/http.mjs";
import { hmac, newId, randomToken, safeEqual } from "../lib/crypto.mjs";
import { nowIso } from "../lib/db.mjs";
import { API_PREFIX, publicUrl } from "../lib/app.mjs";

export const UPLOAD_LIMIT = 20 * 1024 * 1024;
const DEFAULT_EXPIRES_HOURS = 24;
const MAX_EXPIRES_HOURS = 24 * 7;

export const migrations = [
  {
    id: "uploads-001-files",
    sql: `
      CREATE TABLE uploads (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        file_path TEXT NOT NULL UNIQUE,
        filename TEXT NOT NULL,
        content_type TEXT NOT NULL,
        size INTEGER NOT NULL,
        created_at TEXT NOT NULL
      );
      CREATE INDEX uploads_user ON uploads(user_id);
    `,
  },
];

// The key that signs file addresses; made once per data folder, never built in.
function signingKey(dataDir) {
  const file = path.join(dataDir, "signing.key");
  try {
    return fs.readFileSync(file, "utf8").trim();
  } catch {
    const key = randomToken(32);
    fs.writeFileSync(file, key, { mode: 0o600, flag: "wx" });
    return key;
  }
}

function safeFileName(name) {
  const base = path.basename(String(name ?? "")).replace(/[^A-Za-z0-9._-]+/g, "_").replace(/^\.+/, "");
  return base.slice(0, 100) || "file";
}

// Reads a multipart request into a FormData (the platform's own parser).
export async function readForm(ctx, limit = UPLOAD_LIMIT) {
  const body = await readBody(ctx.req, limit);
  try {
    return await new Request("http://upload.invalid/", {
      method: "POST",
      headers: { "content-type": ctx.req.headers["content-type"] },
      body,
    }).formData();
  } catch {
    throw new HttpError(400, "invalid_multipart");
  }
}

// Saves one uploaded File for the user and answers its record.
export async function storeUpload(app, userId, file) {
  const id = newId();
  const filename = safeFileName(file.name);
  const filePath = `uploads/${userId}/${id}/${filename}`;
  const target = path.join(app.config.dataDir, filePath);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  const bytes = Buffer.from(await file.arrayBuffer());
  fs.writeFileSync(target, bytes, { mode: 0o600 });
  const record = {
    id,
    user_id: userId,
    file_path: filePath,
    filename,
    content_type: file.type || "application/octet-stream",
    size: bytes.length,
    created_at: nowIso(),
  };
  app.db
    .prepare(
      "INSERT INTO uploads (id, user_id, file_path, filename, content_type, size, created_at) VALUES (@id, @user_id, @file_path, @filename, @content_type, @size, @created_at)",
    )
    .run(record);
  const { user_id, ...reply } = record;
  return reply;
}

export function register(router, app) {
  const { db } = app;
  const key = signingKey(app.config.dataDir);
  const signature = (id, expires, filename) => hmac(key, `${id}\n${expires}\n${filename}`);

  router.post(
    "/uploads/store",
    async (ctx) => {
      const form = await readForm(ctx);
      const file = form.get("file");
      if (!(file instanceof File)) throw new HttpError(422, "missing_file");
      return new Reply({ status: 201, json: await storeUpload(app, ctx.user.id, file) });
    },
    { body: "raw" },
  );

  router.get("/uploads/presign", (ctx) => {
    const filePath = ctx.query.get("file_path");
    const row = filePath && db.prepare("SELECT * FROM uploads WHERE user_id = ? AND file_path = ?").get(ctx.user.id, filePath);
    if (!row) throw new HttpError(404, "file_not_found");
    const hoursText = ctx.query.get("expires_hours");
    const hours = hoursText === null ? DEFAULT_EXPIRES_HOURS : Number(hoursText);
    if (!(hours > 0 && hours <= MAX_EXPIRES_HOURS)) throw new HttpError(422, "validation_failed", { field: "expires_hours" });
    const filename = safeFileName(ctx.query.get("filename") || row.filename);
    const expires = Math.floor(Date.now() / 1000 + hours * 3600);
    const query = new URLSearchParams({ expires: String(expires), filename, sig: signature(row.id, expires, filename) });
    return {
      url: `${publicUrl(app)}${API_PREFIX}/uploads/files/${row.id}?${query}`,
      expires_at: new Date(expires * 1000).toISOString(),
    };
  });

  // The signed address itself: no session needed (an <img> may load it), but the signature must hold.
  router.get(
    "/uploads/files/:id",
    (ctx) => {
      const expires = Number(ctx.query.get("expires"));
      const filename = ctx.query.get("filename") ?? "";
      const sig = ctx.query.get("sig") ?? "";
      if (!Number.isInteger(expires) || !safeEqual(sig, signature(ctx.params.id, expires, filename))) {
        throw new HttpError(403, "invalid_signature");
      }
      if (expires * 1000 <= Date.now()) throw new HttpError(410, "url_expired");
      const row = db.prepare("SELECT * FROM uploads WHERE id = ?").get(ctx.params.id);
      const file = row && path.join(app.config.dataDir, row.file_path);
      if (!row || !fs.existsSync(file)) throw new HttpError(404, "file_not_found");
      return new Reply({
        status: 200,
        stream: fs.createReadStream(file),
        headers: {
          "Content-Type": row.content_type,
          "Content-Length": row.size,
          "Content-Disposition": `inline; filename="${filename}"`,
          // Uploaded content is the user's, not ours: never let it run as a page of this origin.
          "X-Content-Type-Options": "nosniff",
          "Content-Security-Policy": "sandbox",
          "Cache-Control": "private, max-age=300",
        },
      });
    },
    { auth: false },
  );
}
