// Reading and writing files on this machine, and watching paths with an event queue per watch.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { writeFileAtomicOffThread } from "../lib/files.mjs";
import { offload } from "../lib/offload.mjs";
import { SerializedResult } from "../lib/server.mjs";
import { nowIso } from "../lib/history.mjs";

const DEFAULT_READ_BYTES = 1024 * 1024;
const QUEUE_LIMIT = 1000;
const watches = new Map();

function filePath(params, context) {
  if (typeof params.path !== "string" || params.path === "") throw new Error("path_required");
  return path.resolve(context.paths.home, params.path);
}

function watchRecord(watch) {
  return { id: watch.id, path: watch.path, recursive: watch.recursive, created_at: watch.createdAt };
}

function findWatch(id) {
  const watch = watches.get(id);
  if (!watch) throw new Error(`watch_not_found:${id}`);
  return watch;
}

export const methods = {
  read_file: async (params, context) => {
    const file = filePath(params, context);
    const encoding = params.encoding ?? "utf8";
    if (!["utf8", "utf-8", "base64"].includes(encoding)) throw new Error(`unsupported_encoding:${encoding}`);
    const maxBytes = params.maxBytes ?? DEFAULT_READ_BYTES;
    if (!Number.isInteger(maxBytes) || maxBytes < 0) throw new Error("invalid_params:maxBytes must be a non-negative integer");
    let stat;
    try {
      stat = await fs.promises.stat(file);
    } catch (error) {
      throw new Error(`file_read_failed:${error.message}`);
    }
    if (!stat.isFile()) throw new Error(`not_a_file:${file}`);
    // Read, decoded and serialised on the worker: on the event loop a large file keeps the daemon silent.
    try {
      return new SerializedResult(await offload("read", { file, length: Math.min(stat.size, maxBytes), encoding, size: stat.size }));
    } catch (error) {
      throw new Error(`file_read_failed:${error.message}`);
    }
  },

  write_file: async (params, context) => {
    const file = filePath(params, context);
    // A long content arrives as bytes (lib/server.mjs), never copied into a string on the event loop.
    const bytes = params.content instanceof Uint8Array;
    if (typeof params.content !== "string" && !bytes) throw new Error("invalid_params:content must be a string");
    const size = bytes ? params.content.byteLength : Buffer.byteLength(params.content);
    const overwrite = params.overwrite !== false;
    const existing = await fs.promises.stat(file).catch(() => null);
    const existed = existing !== null;
    if (existed && !overwrite) throw new Error(`file_exists:${file}`);
    try {
      // Without overwrite the write ends in a link, which fails if the name was taken meanwhile.
      await writeFileAtomicOffThread(file, params.content, existed ? existing.mode & 0o777 : 0o644, { exclusive: !overwrite });
    } catch (error) {
      if (!overwrite && error.message.startsWith("EEXIST")) throw new Error(`file_exists:${file}`);
      throw new Error(`file_write_failed:${error.message}`);
    }
    return { path: file, bytes_written: size, created: !existed };
  },

  watch_path: async (params, context) => {
    const target = filePath(params, context);
    if (!fs.existsSync(target)) throw new Error(`watch_path_not_found:${target}`);
    const recursive = params.recursive === true;
    const watch = { id: `watch-${crypto.randomUUID()}`, path: target, recursive, createdAt: nowIso(), events: [] };
    const isDir = fs.statSync(target).isDirectory();
    watch.watcher = fs.watch(target, { recursive, persistent: false }, (eventType, filename) => {
      const name = filename === null || filename === undefined ? null : String(filename);
      watch.events.push({
        id: `event-${crypto.randomUUID()}`,
        watch_id: watch.id,
        path: name !== null && isDir ? path.join(target, name) : target,
        event_type: eventType,
        filename: name,
        at: nowIso(),
      });
      if (watch.events.length > QUEUE_LIMIT) watch.events.splice(0, watch.events.length - QUEUE_LIMIT);
    });
    watch.watcher.on("error", () => {});
    watches.set(watch.id, watch);
    return watchRecord(watch);
  },

  list_watches: async () => [...watches.values()].map(watchRecord),

  poll_watch_events: async (params) => {
    const chosen = params.watchId === null || params.watchId === undefined ? [...watches.values()] : [findWatch(params.watchId)];
    const events = chosen.flatMap((watch) => watch.events).sort((a, b) => (a.at < b.at ? -1 : a.at > b.at ? 1 : 0));
    if (params.clear !== false) for (const watch of chosen) watch.events = [];
    return events;
  },

  unwatch_path: async (params) => {
    const watch = findWatch(params.watchId);
    watch.watcher.close();
    watches.delete(watch.id);
    return { ok: true, watch_id: watch.id, removed: true };
  },
};
