// The thread that does the daemon's large file work and the parsing of large requests, so that the
// event loop (and with it GET /health) keeps answering meanwhile. See offload.mjs.
import fs from "node:fs";
import { parentPort } from "node:worker_threads";

const encoder = new TextEncoder();

const ops = {
  // A request body as JSON.
  parse: ({ bytes }) => JSON.parse(Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("utf8")),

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
  write: ({ temp, file, text, mode }) => {
    try {
      const fd = fs.openSync(temp, "wx", mode);
      try {
        fs.writeFileSync(fd, text);
        fs.fsyncSync(fd);
      } finally {
        fs.closeSync(fd);
      }
      fs.chmodSync(temp, mode);
      fs.renameSync(temp, file);
    } catch (error) {
      fs.rmSync(temp, { force: true });
      throw error;
    }
    return null;
  },
};

parentPort.on("message", ({ id, op, args }) => {
  try {
    const out = ops[op](args);
    if (out && out.transfer) parentPort.postMessage({ id, ok: true, value: out.value }, out.transfer);
    else parentPort.postMessage({ id, ok: true, value: out });
  } catch (error) {
    parentPort.postMessage({ id, ok: false, message: error instanceof Error ? error.message : String(error) });
  }
});
