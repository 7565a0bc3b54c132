// Reads what a process keeper (agentd/keeper) writes in a process's log folder:
//   out-NNNNNNNN.log  the output, in segments: "LKOUT001", the absolute offsets of stdout, stderr and
//                     combined output at the segment's start (u64 LE each), then frames of one byte of
//                     stream (1 stdout, 2 stderr), three of length (LE) and the bytes. The cap drops
//                     whole segments, oldest first, so offsets stay absolute and the first segment tells
//                     how much was dropped.
//   state.json        the keeper's record (phase, sizes, how the process ended), rewritten in place
//   exit.json         how the direct child ended, written once when it did
// Both records end in an HMAC-SHA256 of what precedes `,"mac":` under the per-process secret; a record
// that fails it is not the keeper's. Everything here is read as outside input: sizes bounded, links
// not followed, shapes checked.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { isPlainObject } from "./files.mjs";
import { startTimeOf } from "./ledger.mjs";

export const STREAMS = ["stdout", "stderr", "combined"];
export const KEEPER_NAME = "larkspan-process-keeper";
const RECORD_MAX_BYTES = 4096;
const SEGMENT_NAME = /^out-([0-9]{8})\.log$/;
const PROCESS_DIR = /^proc-[0-9a-f-]{36}$/;
const MAGIC = Buffer.from("LKOUT001");
const SEGMENT_HEADER = 32;
const FRAME_HEADER = 4;
// Frames are read through a window larger than any frame (a keeper reads at most 64 KiB at a time).
const WINDOW_BYTES = 1 << 20;
const MAX_SEGMENTS = 64;
// The most one read gives, whatever it asks for: a log is capped, a caller's count is not.
const SLICE_MAX_BYTES = 16 * 1024 * 1024;
const PHASES = new Set(["running", "group", "done"]);

const isCount = (value) => Number.isSafeInteger(value) && value >= 0;
const isPid = (value) => Number.isInteger(value) && value > 1;
const isStartTime = (value) => typeof value === "string" && /^[0-9]{1,20}$/.test(value);
const optionalText = (value) => (typeof value === "string" ? value : null);

// The keeper program: LARKSPAN_PROCESS_KEEPER, else "bin/" beside the daemon's files (where the build
// puts it), else, for a daemon run from the source tree (its tests, the build-time fallback), a build
// of this checkout; null when there is none.
export function keeperProgram() {
  const fromEnv = process.env.LARKSPAN_PROCESS_KEEPER;
  if (fromEnv) return fromEnv;
  const places = [`../bin/${KEEPER_NAME}`, ...["ci", "dev", "asan"].map((preset) => `../../build/${preset}/cli/bin/${KEEPER_NAME}`)];
  return places.map((place) => fileURLToPath(new URL(place, import.meta.url))).find((file) => fs.existsSync(file)) ?? null;
}

// Whether `pid` is still the process that started at `startTime` (a zombie counts as ended).
export const processAlive = (pid, startTime) => isPid(pid) && isStartTime(startTime) && startTimeOf(pid) === startTime;

// Opens for reading without following a link; O_NONBLOCK, so that a fifo in a file's place is
// opened at once (and then refused as no regular file) instead of waiting for a writer.
function openNoFollow(file) {
  try {
    return fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
  } catch {
    return null;
  }
}

// A small regular file's bytes, or null.
function readSmall(file) {
  const fd = openNoFollow(file);
  if (fd === null) return null;
  try {
    if (!fs.fstatSync(fd).isFile()) return null;
    const buffer = Buffer.alloc(RECORD_MAX_BYTES + 1);
    const read = fs.readSync(fd, buffer, 0, buffer.length, 0);
    return read > RECORD_MAX_BYTES ? null : buffer.subarray(0, read);
  } catch {
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

const MAC_MARK = Buffer.from(',"mac":"');

// The record's members when its MAC holds under `secret`, else null.
function signedRecord(bytes, secret) {
  if (bytes === null || typeof secret !== "string" || secret === "") return null;
  let end = bytes.length;
  while (end > 0 && (bytes[end - 1] === 0x20 || bytes[end - 1] === 0x0a)) end -= 1;
  const at = bytes.lastIndexOf(MAC_MARK, end);
  if (at < 0 || end !== at + MAC_MARK.length + 64 + 2) return null;
  const mac = bytes.subarray(at + MAC_MARK.length, at + MAC_MARK.length + 64);
  const expected = Buffer.from(crypto.createHmac("sha256", secret).update(bytes.subarray(0, at)).digest("hex"));
  if (!crypto.timingSafeEqual(mac, expected)) return null;
  try {
    const value = JSON.parse(bytes.subarray(0, end).toString("utf8"));
    return isPlainObject(value) ? value : null;
  } catch {
    return null;
  }
}

function outcome(value) {
  if (!isPlainObject(value)) return null;
  return {
    code: Number.isInteger(value.code) ? value.code : null,
    signal: optionalText(value.signal),
    error: optionalText(value.error),
    endedAt: optionalText(value.ended_at),
  };
}

const counts = (value) => (isPlainObject(value) && STREAMS.every((s) => isCount(value[s])) ? Object.fromEntries(STREAMS.map((s) => [s, value[s]])) : null);

// The keeper's record, verified: { phase ("running", "group" once the direct child has ended while
// members of its group or holders of its pipes still run, "done"), pid, startTime, keepers, sizes,
// first (first offsets still kept), dropped (the same: bytes cut by the cap), lost (bytes that could
// not be written), lastOutputAt, exit, error, doneAt }, or null.
export function readState(logDir, secret) {
  // A read that meets the keeper's in-place rewrite fails the MAC; the next one finds it whole.
  for (let attempt = 0; attempt < 3; attempt += 1) {
    const bytes = readSmall(path.join(logDir, "state.json"));
    if (bytes === null) return null;
    const value = signedRecord(bytes, secret);
    if (value === null) continue;
    const sizes = counts(value.sizes);
    const first = counts(value.first);
    if (!PHASES.has(value.phase) || !sizes || !first || !Array.isArray(value.keepers)) return null;
    return {
      phase: value.phase,
      pid: isPid(value.pid) ? value.pid : null,
      startTime: isStartTime(value.start_time) ? value.start_time : null,
      keepers: value.keepers.filter((k) => isPlainObject(k) && isPid(k.pid) && isStartTime(k.start_time)).map((k) => ({ pid: k.pid, startTime: k.start_time })),
      sizes,
      first,
      dropped: first,
      lost: isCount(value.lost) ? value.lost : 0,
      lastOutputAt: optionalText(value.last_output_at),
      exit: outcome(value.exit),
      error: optionalText(value.error),
      doneAt: optionalText(value.done_at),
    };
  }
  return null;
}

// How the direct child ended, believed only when the keeper signed it for that very process and the
// process is really gone: a record alone never makes a running process look ended. The keeper's state
// holds the same, for when exit.json could not be written.
export function readExit(logDir, { secret, pid, startTime }) {
  const value = signedRecord(readSmall(path.join(logDir, "exit.json")), secret);
  let exit = value !== null && value.pid === pid && value.start_time === startTime ? outcome(value) : null;
  if (exit === null) {
    const state = readState(logDir, secret);
    if (state?.pid === pid && state.startTime === startTime) exit = state.exit;
  }
  return exit !== null && !processAlive(pid, startTime) ? exit : null;
}

function cmdline(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
  } catch {
    return [];
  }
}

// The log folder a keeper process `pid` was started for, or null when it is no keeper.
function keeperLogDir(pid) {
  const argv = cmdline(pid);
  if (path.basename(argv[0] ?? "") !== KEEPER_NAME) return null;
  const at = argv[1] === "--cap" ? 3 : 1;
  return argv[at + 2] === "--" ? argv[at] : null;
}

// Whether a keeper (the keeper or its guard) of this folder still runs as its record says.
export function keeperAlive(logDir, secret) {
  const state = readState(logDir, secret);
  if (!state) return false;
  const want = path.resolve(logDir);
  return state.keepers.some((k) => processAlive(k.pid, k.startTime) && path.resolve(keeperLogDir(k.pid) ?? "/") === want);
}

// The segments with their headers, each open: a segment the cap drops while it is read stays readable.
function openSegments(logDir) {
  let names;
  try {
    names = fs.readdirSync(logDir);
  } catch {
    return [];
  }
  const found = names
    .map((name) => SEGMENT_NAME.exec(name))
    .filter(Boolean)
    .map((m) => ({ seq: Number(m[1]), file: path.join(logDir, m[0]) }))
    .sort((a, b) => a.seq - b.seq)
    .slice(-MAX_SEGMENTS);
  const segments = [];
  for (const segment of found) {
    const fd = openNoFollow(segment.file);
    if (fd === null) continue;
    const header = Buffer.alloc(SEGMENT_HEADER);
    let size = 0;
    try {
      const stat = fs.fstatSync(fd);
      size = stat.isFile() ? stat.size : 0;
      if (size < SEGMENT_HEADER || fs.readSync(fd, header, 0, SEGMENT_HEADER, 0) !== SEGMENT_HEADER || !header.subarray(0, 8).equals(MAGIC)) {
        fs.closeSync(fd);
        continue;
      }
    } catch {
      fs.closeSync(fd);
      continue;
    }
    const start = [8, 16, 24].map((at) => Number(header.readBigUInt64LE(at)));
    segments.push({ ...segment, fd, size, start, window: null, windowAt: 0 });
  }
  return segments;
}

const closeSegments = (segments) => segments.forEach((s) => fs.closeSync(s.fd));

// `length` bytes at `at` of a segment, through its window (valid until the next call).
function bytesAt(segment, at, length) {
  if (!segment.window || at < segment.windowAt || at + length > segment.windowAt + segment.window.length) {
    const buffer = segment.buffer ?? (segment.buffer = Buffer.allocUnsafe(Math.min(WINDOW_BYTES, segment.size)));
    const read = fs.readSync(segment.fd, buffer, 0, Math.min(buffer.length, segment.size - at), at);
    segment.window = buffer.subarray(0, read);
    segment.windowAt = at;
    if (read < length) return null;
  }
  return segment.window.subarray(at - segment.windowAt, at - segment.windowAt + length);
}

// The frames of a segment up to its size when opened; a torn last frame ends the walk.
function* frames(segment) {
  let at = SEGMENT_HEADER;
  while (at + FRAME_HEADER <= segment.size) {
    const header = bytesAt(segment, at, FRAME_HEADER);
    if (!header || (header[0] !== 1 && header[0] !== 2)) return;
    const length = header[1] | (header[2] << 8) | (header[3] << 16);
    if (at + FRAME_HEADER + length > segment.size) return;
    yield { stream: header[0] - 1, at: at + FRAME_HEADER, length };
    at += FRAME_HEADER + length;
  }
}

// Where a stream ends: the newest segment's start plus what its frames hold.
function streamEnd(segments, index) {
  const last = segments.at(-1);
  if (!last) return 0;
  let end = last.start[index];
  for (const frame of frames(last)) if (index === 2 || frame.stream === index) end += frame.length;
  return end;
}

const cutNotice = (bytes) => `[${bytes} bytes of earlier output were dropped]\n`;

// Up to `maxBytes` of a stream from the absolute `offset`, ending on a whole UTF-8 character unless the
// stream ends there: { offset, nextOffset, bytes, totalBytes, hasMore, firstOffset, cut, text }. An
// offset in output the cap dropped reads from the first byte kept; `cut` says how much was skipped
// and `text` starts with a line that says so.
export function readSlice(logDir, stream, offset, maxBytes) {
  const index = STREAMS.indexOf(stream);
  if (index < 0) throw new Error(`invalid_stream:${stream}`);
  const segments = openSegments(logDir);
  try {
    return slice(segments, index, offset, maxBytes);
  } finally {
    closeSegments(segments);
  }
}

function slice(segments, index, offset, maxBytes, { skipPartial = false } = {}) {
  maxBytes = Math.min(maxBytes, SLICE_MAX_BYTES);
  const firstOffset = segments.length ? segments[0].start[index] : 0;
  const totalBytes = streamEnd(segments, index);
  const start = Math.min(Math.max(offset, firstOffset), totalBytes);
  const cut = Math.max(0, Math.min(firstOffset, totalBytes) - offset);
  const parts = [];
  let got = 0;
  let from = segments.findLastIndex((s) => s.start[index] <= start);
  for (let i = Math.max(from, 0); i < segments.length && got < maxBytes; i += 1) {
    let position = segments[i].start[index];
    for (const frame of frames(segments[i])) {
      if (index !== 2 && frame.stream !== index) continue;
      const frameEnd = position + frame.length;
      if (frameEnd > start) {
        const skip = Math.max(start, position) - position;
        const take = Math.min(frame.length - skip, maxBytes - got);
        const bytes = bytesAt(segments[i], frame.at + skip, take);
        if (!bytes) break;
        parts.push(Buffer.from(bytes));
        got += take;
        if (got >= maxBytes) break;
      }
      position = frameEnd;
    }
  }
  let bytes = Buffer.concat(parts);
  let lead = 0;
  // A read that begins where the cap or the tail cut a character starts on the next whole one.
  if ((cut > 0 || skipPartial) && start > 0) while (lead < bytes.length && lead < 3 && (bytes[lead] & 0xc0) === 0x80) lead += 1;
  if (start + bytes.length < totalBytes) {
    // Step back over a character cut in two; the next read starts at its first byte.
    let at = bytes.length - 1;
    while (at > lead && bytes.length - at < 4 && (bytes[at] & 0xc0) === 0x80) at -= 1;
    const b = bytes[at];
    const need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    if (at > lead && at + need > bytes.length) bytes = bytes.subarray(0, at);
  }
  const nextOffset = start + bytes.length;
  bytes = bytes.subarray(lead);
  return {
    offset: start + lead,
    nextOffset,
    bytes,
    totalBytes,
    hasMore: nextOffset < totalBytes,
    firstOffset,
    cut,
    text: (cut > 0 ? cutNotice(cut) : "") + bytes.toString("utf8"),
  };
}

// The last `maxBytes` of a stream (starting on a whole character), shaped as readSlice's answer; `cut`
// is what the cap dropped before it when the tail reaches back to the first byte kept.
export function readTail(logDir, stream, maxBytes) {
  const index = STREAMS.indexOf(stream);
  if (index < 0) throw new Error(`invalid_stream:${stream}`);
  const segments = openSegments(logDir);
  try {
    const total = streamEnd(segments, index);
    const firstOffset = segments.length ? segments[0].start[index] : 0;
    const start = Math.max(total - maxBytes, firstOffset);
    const result = slice(segments, index, start, maxBytes, { skipPartial: start > firstOffset });
    const cut = start === firstOffset ? firstOffset : 0;
    return { ...result, cut, text: (cut > 0 ? cutNotice(cut) : "") + result.bytes.toString("utf8") };
  } finally {
    closeSegments(segments);
  }
}

// The log folders of the keepers running now, from /proc: no file in a log folder can hide one.
export function liveKeeperDirs() {
  const dirs = new Set();
  let pids = [];
  try {
    pids = fs.readdirSync("/proc").filter((name) => /^[0-9]+$/.test(name));
  } catch {
    return dirs;
  }
  for (const pid of pids) {
    const dir = keeperLogDir(pid);
    if (dir !== null) dirs.add(path.resolve(dir));
  }
  return dirs;
}

// Removes the log folders under `root` ("<home>/logs/processes") of processes that ended: no keeper
// runs for them, nothing in them changed for `olderThanMs`, and their id is not in `keep`.
export function removeEndedLogs(root, { olderThanMs, keep = new Set(), now = Date.now() }) {
  let names;
  try {
    names = fs.readdirSync(root).filter((name) => PROCESS_DIR.test(name) && !keep.has(name));
  } catch {
    return [];
  }
  const live = liveKeeperDirs();
  const removed = [];
  for (const name of names) {
    const dir = path.resolve(root, name);
    if (live.has(dir)) continue;
    try {
      const stat = fs.lstatSync(dir);
      if (!stat.isDirectory()) continue;
      let newest = stat.mtimeMs;
      for (const entry of fs.readdirSync(dir).slice(0, 256)) newest = Math.max(newest, fs.lstatSync(path.join(dir, entry)).mtimeMs);
      if (now - newest < olderThanMs) continue;
      fs.rmSync(dir, { recursive: true, force: true });
      removed.push(name);
    } catch {
      // gone meanwhile, or unreadable: left for the next round
    }
  }
  return removed;
}
