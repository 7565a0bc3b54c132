// Reading the agent home's JSON files tolerantly and writing them atomically.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";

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

// The temporary file being written, named in a journal of this process's own in the agent home, so
// that a daemon started after this one was killed mid-write removes what it left beside the target.
// Writes are synchronous, so there is at most one at a time.
const JOURNAL_PREFIX = ".pending-write.";
let journal = null;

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
    let temp = "";
    try {
      temp = fs.readFileSync(file, "utf8");
    } catch {}
    // Only a name this code makes, of that very process.
    if (path.isAbsolute(temp) && new RegExp(`^\\..+\\.${pid}\\.[0-9a-f]{8}\\.tmp$`).test(path.basename(temp))) fs.rmSync(temp, { force: true });
    fs.rmSync(file, { force: true });
  }
}

const note = (temp) => {
  if (journal) fs.writeFileSync(journal, temp, { mode: 0o600 });
};

// Writes `text` to a temporary file beside `file` and renames it into place, so a reader sees the
// old content or the new, never a part. The file is created with `mode` (owner-only by default).
export function writeFileAtomic(file, text, mode = 0o600) {
  fs.mkdirSync(path.dirname(file), { recursive: true, mode: 0o700 });
  const temp = path.join(path.resolve(path.dirname(file)), `.${path.basename(file)}.${process.pid}.${crypto.randomBytes(4).toString("hex")}.tmp`);
  note(temp);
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
  } finally {
    note("");
  }
}

export function writeJsonFileAtomic(file, value, mode = 0o600) {
  writeFileAtomic(file, `${JSON.stringify(value, null, 2)}\n`, mode);
}
