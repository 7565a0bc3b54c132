// The process ledgers in the agent home: "processes.<daemon pid>.json", one per daemon, naming the
// daemon (pid and start time), the processes it follows and the starts it awaits the keeper's answer
// to (pending entries, written before the keeper is spawned). A later daemon reads them to adopt or end
// what an earlier one left, and a replaced daemon reads its successor's to know what it may let go.
// A ledger is outside input like any file, whoever reads it: one that is not a regular file of this
// user's, is writable by others, is too large, does not parse or names another daemon than its file
// name says is skipped with a log line; an entry is kept only when every field it has is of its type
// and its pids are possible, and is acted on only when its keeper or its process still runs as
// recorded (process-log.mjs).
import fs from "node:fs";
import path from "node:path";
import { isPlainObject } from "./files.mjs";

export const LEDGER_NAME = /^processes\.([0-9]+)\.json$/;
// A ledger holds a few hundred bytes per running process.
export const LEDGER_MAX_BYTES = 1024 * 1024;
const PROCESS_ID = /^proc-[0-9a-f-]{36}$/;
const RUN_ID = /^run-[0-9a-f-]{36}$/;
// Linux never hands out a pid above 2^22.
const PID_MAX = 4194304;
const TEXT_MAX = 64 * 1024;

const log = (line) => process.stderr.write(`larkspan-agentd: ${line}\n`);

// Fields of /proc/<pid>/stat after the command name: [0] is the state (field 3), [2] the process
// group (field 5), [19] the start time (field 22). Null when the process is gone or a zombie.
function statFields(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return fields[0] === "Z" ? null : fields;
  } catch {
    return null;
  }
}

export const startTimeOf = (pid) => statFields(pid)?.[19] ?? null;

const isPid = (value) => Number.isInteger(value) && value > 1 && value <= PID_MAX;
const isStartTime = (value) => typeof value === "string" && /^[0-9]{1,20}$/.test(value);

// Whether `daemon` ({pid, startTime}) names a live process.
export const daemonAlive = (daemon) =>
  isPlainObject(daemon) && isPid(daemon.pid) && isStartTime(daemon.startTime) && startTimeOf(daemon.pid) === daemon.startTime;

// The live members of every process group, as pgid -> [pid]; one pass over /proc serves every group
// the daemon follows.
export function liveGroups() {
  const groups = new Map();
  let names = [];
  try {
    names = fs.readdirSync("/proc");
  } catch {
    return groups;
  }
  for (const name of names) {
    if (!/^[0-9]+$/.test(name)) continue;
    const fields = statFields(name);
    if (!fields) continue;
    const pgid = Number(fields[2]);
    const members = groups.get(pgid);
    if (members) members.push(Number(name));
    else groups.set(pgid, [Number(name)]);
  }
  return groups;
}

const optional = (check) => (value) => value === undefined || value === null || check(value);
const boundedText = (value) => typeof value === "string" && value.length <= TEXT_MAX;
const FIELD_CHECKS = {
  id: (value) => typeof value === "string" && PROCESS_ID.test(value),
  pgid: isPid,
  startTime: isStartTime,
  pid: isPid,
  secret: (value) => typeof value === "string" && /^[0-9a-f]{32,128}$/.test(value),
  detached: optional((value) => typeof value === "boolean"),
  runKind: optional(boundedText),
  summary: optional(boundedText),
  skillName: optional(boundedText),
  command: optional(boundedText),
  args: optional((value) => Array.isArray(value) && value.length <= 4096 && value.every(boundedText)),
  cwd: optional(boundedText),
  startedAt: optional(boundedText),
  historyId: optional((value) => typeof value === "string" && RUN_ID.test(value)),
  deadline: optional(Number.isFinite),
  timeoutMs: optional(Number.isSafeInteger),
  noOutputTimeoutMs: optional(Number.isSafeInteger),
  stopRequested: optional((value) => typeof value === "boolean"),
  timedOut: optional((value) => typeof value === "boolean"),
  errorMessage: optional(boundedText),
  killAt: optional(Number.isFinite),
  pending: optional((value) => typeof value === "boolean"),
};
// What only the keeper's answer tells: a start still waiting for it has none of them.
const ANSWERED_FIELDS = new Set(["pid", "pgid", "startTime"]);
// Whether an entry may be acted on: every field it needs is there and every known field has its type;
// the process leads its own group, so its pid is its group's. A pending entry (a start not answered
// yet) has its secret and no process.
export function validEntry(entry) {
  if (!isPlainObject(entry)) return false;
  const pending = entry.pending === true;
  for (const [key, check] of Object.entries(FIELD_CHECKS)) {
    if (pending && ANSWERED_FIELDS.has(key) ? entry[key] !== undefined && entry[key] !== null : !check(entry[key])) return false;
  }
  return pending || entry.pid === entry.pgid;
}

// One ledger, checked: { file, daemon, entries } or null (with a log line saying why). `uid` is the
// owner it must have.
export function readLedger(file, { uid = process.getuid() } = {}) {
  const name = path.basename(file);
  const skip = (why) => {
    log(`skipping the process ledger ${name}: ${why}`);
    return null;
  };
  const named = LEDGER_NAME.exec(name);
  if (!named) return skip("not a ledger's name");
  let fd;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
  } catch (error) {
    return error.code === "ENOENT" ? null : skip(error.code ?? error.message);
  }
  let text;
  let bytes = 0;
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile()) return skip("not a regular file");
    if (stat.uid !== uid) return skip(`owned by user ${stat.uid}`);
    if ((stat.mode & 0o022) !== 0) return skip(`writable by others (mode ${(stat.mode & 0o777).toString(8)})`);
    if (stat.size > LEDGER_MAX_BYTES) return skip(`${stat.size} bytes, more than ${LEDGER_MAX_BYTES}`);
    // Read no more than the limit, whatever the file grew to since.
    const buffer = Buffer.alloc(LEDGER_MAX_BYTES + 1);
    const length = fs.readSync(fd, buffer, 0, buffer.length, 0);
    if (length > LEDGER_MAX_BYTES) return skip(`more than ${LEDGER_MAX_BYTES} bytes`);
    text = buffer.subarray(0, length).toString("utf8");
    bytes = length;
  } finally {
    fs.closeSync(fd);
  }
  let ledger;
  try {
    ledger = JSON.parse(text);
  } catch (error) {
    return skip(error.message);
  }
  if (!isPlainObject(ledger) || !isPlainObject(ledger.daemon) || !Array.isArray(ledger.processes)) return skip("not a ledger");
  const { daemon } = ledger;
  if (!isPid(daemon.pid) || !isStartTime(daemon.startTime)) return skip("no daemon named");
  if (daemon.pid !== Number(named[1])) return skip(`it names the daemon ${daemon.pid}`);
  const seen = new Set();
  const entries = ledger.processes.filter((entry) => {
    if (!validEntry(entry) || seen.has(entry.id)) return false;
    seen.add(entry.id);
    return true;
  });
  if (entries.length < ledger.processes.length) log(`skipping ${ledger.processes.length - entries.length} malformed entries of the process ledger ${name}`);
  return { file, daemon, entries, bytes };
}

export const ledgerFileOf = (home, pid) => path.join(home, `processes.${pid}.json`);

// The files of other daemons' ledgers in `home`, newest first.
export function ledgerFiles(home, ownFile) {
  let names = [];
  try {
    names = fs.readdirSync(home).filter((name) => LEDGER_NAME.test(name));
  } catch {
    return [];
  }
  const changed = (file) => {
    try {
      return fs.lstatSync(file).mtimeMs;
    } catch {
      return 0;
    }
  };
  return names
    .map((name) => path.join(home, name))
    .filter((file) => file !== ownFile)
    .map((file) => ({ file, at: changed(file) }))
    .sort((a, b) => b.at - a.at)
    .map(({ file }) => file);
}

// The ledgers of other daemons in `home`, checked.
export function readLedgers(home, ownFile, options = {}) {
  return ledgerFiles(home, ownFile)
    .map((file) => readLedger(file, options))
    .filter((ledger) => ledger !== null);
}

// Reads ledgers one at a time for `use(ledger)` within one look's bounds: at least one, then while
// fewer than `maxMs` have passed and `maxBytes` were read. `files` are in the order to read them;
// gives how many were read (a file that was refused or gone counts as read).
export function readLedgersWithin(files, use, { maxMs, maxBytes, now = Date.now, options = {} }) {
  const started = now();
  let bytes = 0;
  let read = 0;
  for (const file of files) {
    if (read > 0 && (now() - started >= maxMs || bytes >= maxBytes)) break;
    const ledger = readLedger(file, options);
    read += 1;
    if (ledger === null) continue;
    bytes += ledger.bytes;
    use(ledger);
  }
  return read;
}
