// Uploaded files: stored under the data folder, handed out through signed, expiring addresses.
import fs from "node:fs";
import path from "node:path";
import { HttpError, Reply, readBody } from "../lib/http.mjs";
import { dataFolderSecret, hmac, newId, safeEqual } from "../lib/crypto.mjs";
import { nowIso, ownedRow } from "../lib/db.mjs";
import { API_PREFIX, publicUrl } from "../lib/app.mjs";
import { recheckSession } from "../lib/sessions.mjs";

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
  {
    id: "uploads-002-ingest-jobs",
    sql: `
      CREATE TABLE upload_jobs (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        upload_id TEXT NOT NULL REFERENCES uploads(id) ON DELETE CASCADE,
        status TEXT NOT NULL,
        ready_at TEXT NOT NULL,
        context TEXT,
        chat_id TEXT,
        tags TEXT NOT NULL DEFAULT '[]',
        memory_ids TEXT NOT NULL DEFAULT '[]',
        error_message TEXT,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX upload_jobs_user ON upload_jobs(user_id);
      CREATE TABLE upload_memories (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        upload_id TEXT NOT NULL REFERENCES uploads(id) ON DELETE CASCADE,
        position INTEGER NOT NULL,
        content TEXT NOT NULL
      );
      CREATE INDEX upload_memories_upload ON upload_memories(upload_id, position);
    `,
  },
];

// Documents get a processing job; images are usable as they are.
const DOCUMENT_EXTENSIONS = new Set(["pdf", "doc", "docx", "md", "markdown", "txt", "rtf"]);
const TEXT_EXTENSIONS = new Set(["md", "markdown", "txt"]);
// How long a document's processing takes; long enough that the interface's job polling is seen.
export const INGEST_PROCESSING_MS = Number(process.env.LARKSPAN_INGEST_PROCESSING_MS ?? 1500);
const MEMORY_CHUNK = 2000;
const MAX_MEMORIES = 50;
const TAGS_LIMIT = 4096;

const extensionOf = (name) => {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
};

function materialRef(upload, status) {
  return {
    content_type: upload.content_type,
    status,
    external_ref: { file_path: upload.file_path, path: upload.file_path },
  };
}

// The key that signs file addresses; made once per data folder, never built in.
const signingKey = (dataDir) => dataFolderSecret(dataDir, "signing.key");

function safeFileName(name) {
  const base = path
    .basename(String(name ?? ""))
    .replace(/[^A-Za-z0-9._-]+/g, "_")
    .replace(/^\.+/, "");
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

// Saves one uploaded File for the caller and answers its record; `andThen(record)` writes what goes with
// it in the same transaction. A session ended (an account deleted) while the body arrived is refused and
// nothing is kept.
export async function storeUpload(ctx, file, andThen) {
  const { app } = ctx;
  const bytes = Buffer.from(await file.arrayBuffer());
  // From here on nothing waits, so no sign-out or deletion can slip in between the check and the writes.
  recheckSession(ctx);
  if (!ctx.user) throw new HttpError(401, "not_authenticated");
  const userId = ctx.user.id;
  const id = newId();
  const filename = safeFileName(file.name);
  const filePath = `uploads/${userId}/${id}/${filename}`;
  const target = path.join(app.config.dataDir, filePath);
  const record = {
    id,
    user_id: userId,
    file_path: filePath,
    filename,
    content_type: file.type || "application/octet-stream",
    size: bytes.length,
    created_at: nowIso(),
  };
  try {
    fs.mkdirSync(path.dirname(target), { recursive: true });
    fs.writeFileSync(target, bytes, { mode: 0o600 });
    app.db.transaction(() => {
      app.db
        .prepare(
          "INSERT INTO uploads (id, user_id, file_path, filename, content_type, size, created_at) VALUES (@id, @user_id, @file_path, @filename, @content_type, @size, @created_at)",
        )
        .run(record);
      andThen?.(record);
    })();
  } catch (error) {
    fs.rmSync(path.dirname(target), { recursive: true, force: true });
    throw error;
  }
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
      return new Reply({ status: 201, json: await storeUpload(ctx, file) });
    },
    { body: "raw" },
  );

  // Finishes a document's processing once its time has come: text documents are cut into memories the
  // assistant can recall; other documents keep one memory that names them.
  function settleJob(job) {
    if (job.status !== "processing" || Date.parse(job.ready_at) > Date.now()) return job;
    const upload = db.prepare("SELECT * FROM uploads WHERE id = ?").get(job.upload_id);
    if (!upload) return job;
    const pieces = [];
    try {
      if (TEXT_EXTENSIONS.has(extensionOf(upload.filename)) || upload.content_type.startsWith("text/")) {
        const text = fs.readFileSync(path.join(app.config.dataDir, upload.file_path), "utf8");
        for (let i = 0; i < text.length && pieces.length < MAX_MEMORIES; i += MEMORY_CHUNK) pieces.push(text.slice(i, i + MEMORY_CHUNK));
      }
    } catch {
      pieces.length = 0;
    }
    if (pieces.length === 0) pieces.push(`Document ${upload.filename}`);
    const ids = [];
    db.transaction(() => {
      const insert = db.prepare("INSERT INTO upload_memories (id, user_id, upload_id, position, content) VALUES (?, ?, ?, ?, ?)");
      pieces.forEach((content, position) => {
        const id = newId();
        ids.push(id);
        insert.run(id, job.user_id, upload.id, position, content);
      });
      db.prepare("UPDATE upload_jobs SET status = 'completed', memory_ids = ?, updated_at = ? WHERE id = ? AND status = 'processing'").run(
        JSON.stringify(ids),
        nowIso(),
        job.id,
      );
    })();
    return db.prepare("SELECT * FROM upload_jobs WHERE id = ?").get(job.id);
  }

  function jobReply(job) {
    const upload = db.prepare("SELECT * FROM uploads WHERE id = ?").get(job.upload_id);
    const memoryIds = JSON.parse(job.memory_ids);
    const done = job.status === "completed";
    const reply = { job_id: job.id, status: job.status, file_path: upload.file_path, content_type: upload.content_type, result_ids: memoryIds };
    if (done) {
      const ref = materialRef(upload, "ready");
      const manifest = { filename: upload.filename, size: upload.size, memory_count: memoryIds.length };
      reply.material_ref = ref;
      reply.material_manifest = manifest;
      reply.result_data = { file_path: upload.file_path, memory_ids: memoryIds, material_ref: ref, material_manifest: manifest };
    }
    if (job.error_message) reply.error_message = job.error_message;
    return reply;
  }

  router.post(
    "/uploads/ingest",
    async (ctx) => {
      const form = await readForm(ctx);
      const file = form.get("file");
      if (!(file instanceof File)) throw new HttpError(422, "missing_file");
      const field = (name, limit) => {
        const value = form.get(name);
        if (value === null) return null;
        if (typeof value !== "string" || value.length > limit) throw new HttpError(422, "validation_failed", { field: name });
        return value;
      };
      const context = field("context", 4000);
      const chatId = field("chat_id", 200);
      const tagsText = field("tags", TAGS_LIMIT);
      let tags = [];
      if (tagsText !== null) {
        try {
          tags = JSON.parse(tagsText);
        } catch {
          throw new HttpError(422, "validation_failed", { field: "tags" });
        }
        if (!Array.isArray(tags) || tags.some((t) => typeof t !== "string")) throw new HttpError(422, "validation_failed", { field: "tags" });
      }
      const isDocument = (upload) => DOCUMENT_EXTENSIONS.has(extensionOf(upload.filename)) || upload.content_type === "application/pdf";
      const jobId = newId();
      const upload = await storeUpload(ctx, file, (stored) => {
        if (!isDocument(stored)) return;
        const now = nowIso();
        db.prepare(
          `INSERT INTO upload_jobs (id, user_id, upload_id, status, ready_at, context, chat_id, tags, created_at, updated_at)
           VALUES (?, ?, ?, 'processing', ?, ?, ?, ?, ?, ?)`,
        ).run(jobId, ctx.user.id, stored.id, new Date(Date.now() + INGEST_PROCESSING_MS).toISOString(), context, chatId, JSON.stringify(tags), now, now);
      });
      const reply = {
        file_path: upload.file_path,
        content_type: upload.content_type,
        data: { file_path: upload.file_path, content_type: upload.content_type },
      };
      if (!isDocument(upload)) {
        // Images and other files are material as they are.
        const ref = materialRef(upload, "ready");
        return new Reply({ status: 201, json: { ...reply, status: "ready", material_ref: ref, data: { ...reply.data, material_ref: ref } } });
      }
      return new Reply({ status: 201, json: { ...reply, job_id: jobId, status: "processing" } });
    },
    { body: "raw" },
  );

  router.get("/uploads/jobs/:id", (ctx) => {
    return jobReply(settleJob(ownedRow(db, "upload_jobs", ctx.user.id, ctx.params.id, "job_not_found")));
  });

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
        file,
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
