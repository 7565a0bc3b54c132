// Paired devices of the account and the runs the service asks them to do. Runs of kinds that change the
// machine wait for the user's approval before they are queued for the device.
import { HttpError, Reply, isPlainObject } from "../lib/http.mjs";
import { newId, randomToken, sha256 } from "../lib/crypto.mjs";
import { nowIso, ownedRow } from "../lib/db.mjs";
import { optionalText } from "../lib/users.mjs";

export const migrations = [
  {
    id: "devices-001-devices-runs",
    sql: `
      CREATE TABLE devices (
        id TEXT PRIMARY KEY,
        user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
        name TEXT NOT NULL,
        status TEXT NOT NULL,
        platform TEXT,
        device_family TEXT,
        client_version TEXT,
        device_fingerprint TEXT,
        device_fingerprint_version INTEGER,
        metadata TEXT NOT NULL DEFAULT '{}',
        capability_counts TEXT NOT NULL DEFAULT '{"skills":0,"mcp_servers":0}',
        token_hash TEXT NOT NULL,
        last_seen_at TEXT,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      );
      CREATE INDEX devices_user ON devices(user_id);
      CREATE TABLE device_runs (
        id TEXT PRIMARY KEY,
        device_id TEXT NOT NULL REFERENCES devices(id) ON DELETE CASCADE,
        run_type TEXT NOT NULL,
        status TEXT NOT NULL,
        request_payload TEXT NOT NULL,
        response_payload TEXT NOT NULL DEFAULT '{}',
        error_message TEXT,
        stdout TEXT,
        stderr TEXT,
        created_at TEXT NOT NULL,
        started_at TEXT,
        completed_at TEXT
      );
      CREATE INDEX device_runs_device ON device_runs(device_id, created_at);
    `,
  },
];

export const RUN_KINDS = [
  "command",
  "read_file",
  "write_file",
  "watch_path",
  "list_watches",
  "poll_watch_events",
  "unwatch_path",
  "start_process",
  "list_processes",
  "get_process",
  "stop_process",
  "install_skill",
  "invoke_skill",
  "invoke_mcp_tool",
  "get_clipboard",
  "set_clipboard",
  "show_notification",
];
// Kinds that only look are queued at once; everything else asks the user first.
const READ_ONLY_KINDS = new Set(["read_file", "list_watches", "poll_watch_events", "list_processes", "get_process"]);

export function deviceRecord(row) {
  return {
    id: row.id,
    name: row.name,
    status: row.status,
    platform: row.platform,
    device_family: row.device_family,
    client_version: row.client_version,
    capability_counts: JSON.parse(row.capability_counts),
    last_seen_at: row.last_seen_at,
    device_fingerprint: row.device_fingerprint,
    device_fingerprint_version: row.device_fingerprint_version === null ? null : String(row.device_fingerprint_version),
    metadata: JSON.parse(row.metadata),
    created_at: row.created_at,
    updated_at: row.updated_at,
  };
}

export function runRecord(row) {
  return {
    id: row.id,
    device_id: row.device_id,
    run_type: row.run_type,
    status: row.status,
    request_payload: JSON.parse(row.request_payload),
    response_payload: JSON.parse(row.response_payload),
    error_message: row.error_message,
    stdout: row.stdout,
    stderr: row.stderr,
    created_at: row.created_at,
    started_at: row.started_at,
    completed_at: row.completed_at,
  };
}

function summarize(kind, payload) {
  const text = (v) => (typeof v === "string" ? v.trim() : "");
  switch (kind) {
    case "command":
    case "start_process":
      return [text(payload.command), ...(Array.isArray(payload.args) ? payload.args.map(String) : [])].join(" ").trim();
    case "write_file":
    case "watch_path":
      return text(payload.path);
    case "install_skill":
      return text(payload.skill_reference);
    case "invoke_skill":
      return text(payload.skill_name);
    case "invoke_mcp_tool":
      return [text(payload.server_name), text(payload.tool_name)].filter(Boolean).join(" / ");
    case "show_notification":
      return text(payload.title);
    default:
      return kind;
  }
}

export function register(router, app) {
  const { db } = app;

  const ownDevice = (ctx) => {
    return ownedRow(db, "devices", ctx.user.id, ctx.params.id, "device_not_found");
  };
  const ownRun = (ctx, device) => {
    const row = db.prepare("SELECT * FROM device_runs WHERE id = ? AND device_id = ?").get(ctx.params.runId, device.id);
    if (!row) throw new HttpError(404, "run_not_found");
    return row;
  };

  router.get("/devices", (ctx) => ({
    items: db.prepare("SELECT * FROM devices WHERE user_id = ? ORDER BY created_at").all(ctx.user.id).map(deviceRecord),
  }));

  // Pairing the same machine again (same fingerprint) replaces its token instead of adding a second device.
  // The local agent pairs with the user's session token as a bearer token; the page pairs with its cookie.
  router.post(
    "/devices/pair",
    (ctx) => {
      const body = ctx.body;
      if (!isPlainObject(body)) throw new HttpError(422, "invalid_body");
      const name = optionalText(body.name, "name", 100);
      if (!name) throw new HttpError(422, "validation_failed", { field: "name" });
      const fields = {
        platform: optionalText(body.platform, "platform", 50),
        device_family: optionalText(body.device_family, "device_family", 50),
        client_version: optionalText(body.client_version, "client_version", 50),
        device_fingerprint: optionalText(body.device_fingerprint, "device_fingerprint", 200),
      };
      // The desktop app reports the version as the text the local agent keeps ("v1"); older callers sent a number.
      let fingerprintVersion = body.device_fingerprint_version ?? null;
      if (Number.isInteger(fingerprintVersion)) fingerprintVersion = String(fingerprintVersion);
      else if (fingerprintVersion !== null) fingerprintVersion = optionalText(fingerprintVersion, "device_fingerprint_version", 50);
      const metadata = body.metadata ?? {};
      if (!isPlainObject(metadata)) throw new HttpError(422, "validation_failed", { field: "metadata" });
      const token = randomToken(32);
      const now = nowIso();
      const existing = fields.device_fingerprint
        ? db.prepare("SELECT id FROM devices WHERE user_id = ? AND device_fingerprint = ?").get(ctx.user.id, fields.device_fingerprint)
        : undefined;
      const id = existing?.id ?? newId();
      const row = {
        id,
        user_id: ctx.user.id,
        name,
        status: "offline",
        ...fields,
        device_fingerprint_version: fingerprintVersion,
        metadata: JSON.stringify(metadata),
        token_hash: sha256(token),
        created_at: now,
        updated_at: now,
      };
      if (existing) {
        db.prepare(
          `UPDATE devices SET name = @name, platform = @platform, device_family = @device_family,
           client_version = @client_version, device_fingerprint_version = @device_fingerprint_version,
           metadata = @metadata, token_hash = @token_hash, updated_at = @updated_at WHERE id = @id`,
        ).run(row);
      } else {
        db.prepare(
          `INSERT INTO devices (id, user_id, name, status, platform, device_family, client_version, device_fingerprint,
           device_fingerprint_version, metadata, token_hash, created_at, updated_at)
         VALUES (@id, @user_id, @name, @status, @platform, @device_family, @client_version, @device_fingerprint,
           @device_fingerprint_version, @metadata, @token_hash, @created_at, @updated_at)`,
        ).run(row);
      }
      const device = deviceRecord(db.prepare("SELECT * FROM devices WHERE id = ?").get(id));
      return new Reply({ status: existing ? 200 : 201, json: { device, device_token: token } });
    },
    { bearer: true },
  );

  router.get("/devices/:id", (ctx) => deviceRecord(ownDevice(ctx)));

  router.patch("/devices/:id", (ctx) => {
    const device = ownDevice(ctx);
    const name = isPlainObject(ctx.body) ? optionalText(ctx.body.name, "name", 100) : null;
    if (!name) throw new HttpError(422, "validation_failed", { field: "name" });
    db.prepare("UPDATE devices SET name = ?, updated_at = ? WHERE id = ?").run(name, nowIso(), device.id);
    return deviceRecord(db.prepare("SELECT * FROM devices WHERE id = ?").get(device.id));
  });

  router.delete("/devices/:id", (ctx) => {
    db.prepare("DELETE FROM devices WHERE id = ?").run(ownDevice(ctx).id);
  });

  router.get("/devices/:id/capabilities", (ctx) => {
    const device = ownDevice(ctx);
    return { device_id: device.id, capability_counts: JSON.parse(device.capability_counts), items: [] };
  });

  router.post("/devices/:id/runs", (ctx) => {
    const device = ownDevice(ctx);
    const body = ctx.body;
    if (!isPlainObject(body)) throw new HttpError(422, "invalid_body");
    const kind = body.run_type;
    if (!RUN_KINDS.includes(kind)) throw new HttpError(422, "validation_failed", { field: "run_type" });
    const payload = body.request_payload ?? {};
    if (!isPlainObject(payload)) throw new HttpError(422, "validation_failed", { field: "request_payload" });
    const needsApproval = !READ_ONLY_KINDS.has(kind);
    const response = needsApproval ? { approval: { kind, summary: summarize(kind, payload), details: payload } } : {};
    const id = newId();
    db.prepare(
      `INSERT INTO device_runs (id, device_id, run_type, status, request_payload, response_payload, created_at)
       VALUES (?, ?, ?, ?, ?, ?, ?)`,
    ).run(id, device.id, kind, needsApproval ? "approval_required" : "queued", JSON.stringify(payload), JSON.stringify(response), nowIso());
    return new Reply({ status: 201, json: runRecord(db.prepare("SELECT * FROM device_runs WHERE id = ?").get(id)) });
  });

  router.get("/devices/:id/runs", (ctx) => {
    const device = ownDevice(ctx);
    const limitText = ctx.query.get("limit");
    const limit = limitText === null ? 20 : Number(limitText);
    if (!Number.isInteger(limit) || limit < 1 || limit > 100) throw new HttpError(422, "validation_failed", { field: "limit" });
    const rows = db.prepare("SELECT * FROM device_runs WHERE device_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ?").all(device.id, limit);
    return { items: rows.map(runRecord) };
  });

  router.get("/devices/:id/runs/:runId", (ctx) => runRecord(ownRun(ctx, ownDevice(ctx))));

  router.post("/devices/:id/runs/:runId/approval", (ctx) => {
    const device = ownDevice(ctx);
    const run = ownRun(ctx, device);
    const decision = isPlainObject(ctx.body) ? ctx.body.decision : undefined;
    if (decision !== "approve" && decision !== "deny") throw new HttpError(422, "validation_failed", { field: "decision" });
    if (run.status !== "approval_required") throw new HttpError(409, "run_not_awaiting_approval");
    const now = nowIso();
    if (decision === "approve") {
      db.prepare("UPDATE device_runs SET status = 'queued' WHERE id = ?").run(run.id);
    } else {
      db.prepare("UPDATE device_runs SET status = 'canceled', error_message = ?, completed_at = ? WHERE id = ?").run("denied_by_user", now, run.id);
    }
    return runRecord(db.prepare("SELECT * FROM device_runs WHERE id = ?").get(run.id));
  });
}
