// The thread that does the daemon's large file work and the parsing of large requests, so that the
// event loop (and with it GET /health) keeps answering meanwhile. See offload.mjs.
import fs from "node:fs";
import { parentPort } from "node:worker_threads";
import { writeThenRename } from "./write-rename.mjs";

const encoder = new TextEncoder();

// Request bodies being received, by job: their pieces so far.
const bodies = new Map();
// Text longer than this goes back to the event loop as bytes, handed over rather than copied: copying a
// long string between threads costs the loop as much as the work it was meant to spare it.
const TEXT_AS_BYTES = 256 * 1024;

const ops = {
  // The pieces of a request body, sent as they arrive (bodyPiece answers nothing), then parsed as JSON.
  // A write_file's long content comes back as bytes: { request, content }.
  bodyPiece: ({ job, bytes }) => {
    if (!bodies.has(job)) bodies.set(job, []);
    bodies.get(job).push(bytes);
  },
  bodyDrop: ({ job }) => {
    bodies.delete(job);
  },
  bodyParse: ({ job }) => {
    const pieces = bodies.get(job) ?? [];
    bodies.delete(job);
    const request = JSON.parse(Buffer.concat(pieces).toString("utf8"));
    const content = request?.params?.content;
    if (request?.method !== "write_file" || typeof content !== "string" || content.length <= TEXT_AS_BYTES) return { value: { request, content: null } };
    const bytes = Buffer.from(content, "utf8");
    const own = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    request.params.content = null;
    return { value: { request, content: own }, transfer: [own.buffer] };
  },

  // The first `length` bytes of `file` as read_file's result, already serialised as JSON.
  read: ({ file, length, encoding, size }) => {
    const buffer = Buffer.alloc(length);
    const fd = fs.openSync(file, "r");
    let read = 0;
    try {
      while (read < length) {
        const n = fs.readSync(fd, buffer, read, length - read, read);
        if (n === 0) break;
        read += n;
      }
    } finally {
      fs.closeSync(fd);
    }
    const result = {
      path: file,
      encoding,
      content: buffer.subarray(0, read).toString(encoding === "base64" ? "base64" : "utf8"),
      size,
      bytes_read: read,
      truncated: read < size,
    };
    const json = encoder.encode(JSON.stringify(result));
    return { value: json, transfer: [json.buffer] };
  },

  // Writes `text` to the new file `temp`, flushed, then renames it onto `file`; `temp` is removed on failure.
  write: (job) => {
    writeThenRename(job);
    return null;
  },
};

parentPort.on("message", ({ id, op, args }) => {
  try {
    const out = ops[op](args);
    if (id === null) return; // nobody waits for it
    if (out && out.transfer) parentPort.postMessage({ id, ok: true, value: out.value }, out.transfer);
    else if (out && "value" in out) parentPort.postMessage({ id, ok: true, value: out.value });
    else parentPort.postMessage({ id, ok: true, value: out });
  } catch (error) {
    if (id === null) return;
    parentPort.postMessage({ id, ok: false, message: error instanceof Error ? error.message : String(error) });
  }
});
