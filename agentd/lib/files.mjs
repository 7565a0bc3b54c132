// Reading the agent home's JSON files tolerantly and writing them atomically.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { offload } from "./offload.mjs";
import { writeThenRename } from "./write-rename.mjs";

// The parsed JSON of a file, or `fallback` when it is missing or not JSON.
export function readJsonFile(file, fallback = undefined) {
  let text;
  try {
    text = fs.readFileSync(file, "utf8");
  } catch {
    return fallback;
  }
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

export function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// The temporary files being written, named in a journal of this process's own in the agent home
// (one per line), so that a daemon started after this one was killed mid-write removes what it left
// beside the targets. Large writes run on a worker, so several can be under way at once.
const JOURNAL_PREFIX = ".pending-write.";
let journal = null;
const pendingTemps = new Set();

export function isProcessAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === "EPERM";
  }
}

export function useWriteJournal(home) {
  journal = path.join(home, `${JOURNAL_PREFIX}${process.pid}`);
}

// Removes the temporary files named in the journals of daemons that are gone, and those journals.
export function removeLeftoverTemps(home) {
  let names = [];
  try {
    names = fs.readdirSync(home);
  } catch {
    return;
  }
  for (const name of names) {
    if (!name.startsWith(JOURNAL_PREFIX)) continue;
    const pid = Number(name.slice(JOURNAL_PREFIX.length));
    if (!Number.isInteger(pid) || pid === process.pid || isProcessAlive(pid)) continue;
    const file = path.join(home, name);
    let temps = "";
    try {
      temps = fs.readFileSync(file, "utf8");
    } catch {}
    // Only names this code makes, of that very process.
    const ours = new RegExp(`^\\..+\\.${pid}\\.[0-9a-f]{8}\\.tmp$`);
    for (const temp of temps.split("\n")) if (path.isAbsolute(temp) && ours.test(path.basename(temp))) fs.rmSync(temp, { force: true });
    fs.rmSync(file, { force: true });
  }
}

function note(temp, pending) {
  if (pending) pendingTemps.add(temp);
  else pendingTemps.delete(temp);
  if (journal) fs.writeFileSync(journal, [...pendingTemps].join("\n"), { mode: 0o600 });
}

const tempBeside = (file) => path.join(path.resolve(path.dirname(file)), `.${path.basename(file)}.${process.pid}.${crypto.randomBytes(4).toString("hex")}.tmp`);

// Writes `text` to a temporary file beside `file` and renames it into place, so a reader sees the
// old content or the new, never a part. The file is created with `mode` (owner-only by default).
export function writeFileAtomic(file, text, mode = 0o600) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const temp = tempBeside(file);
  note(temp, true);
  try {
    writeThenRename({ temp, file, text, mode });
  } finally {
    note(temp, false);
  }
}

// writeFileAtomic with the writing done on the worker thread, for contents of any size: a text, or bytes
// whose buffer is handed over to the worker (the caller must not use it afterwards). With `exclusive`
// it fails with EEXIST when `file` exists by the time the write ends.
export async function writeFileAtomicOffThread(file, content, mode = 0o600, { exclusive = false } = {}) {
  await fs.promises.mkdir(path.dirname(file), { recursive: true, mode: 0o700 });
  const temp = tempBeside(file);
  note(temp, true);
  try {
    await offload("write", { temp, file, text: content, mode, exclusive }, typeof content === "string" ? [] : [content.buffer]);
  } finally {
    note(temp, false);
  }
}

export function writeJsonFileAtomic(file, value, mode = 0o600) {
  writeFileAtomic(file, `${JSON.stringify(value, null, 2)}\n`, mode);
}
