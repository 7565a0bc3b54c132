// The process ledgers in the agent home: "processes.<daemon pid>.json", one per daemon, naming the
// daemon (pid and start time) and the processes it follows. A later daemon reads them to adopt or end
// what an earlier one left. A ledger is outside input like any file: one that is not a regular file,
// is too large or does not parse is skipped with a log line; an entry is acted on only when its pid is
// alive with the start time and process group recorded and is the keeper of that very process.
import fs from "node:fs";
import path from "node:path";
import { isPlainObject } from "./files.mjs";

export const LEDGER_NAME = /^processes\.([0-9]+)\.json$/;
// A ledger holds a few hundred bytes per running process.
export const LEDGER_MAX_BYTES = 1024 * 1024;
const PROCESS_ID = /^proc-[0-9a-f-]{36}$/;
const KEEPER_SCRIPT = "process-keeper.mjs";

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

function cmdline(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0");
  } catch {
    return [];
  }
}

// Whether `daemon` ({pid, startTime}) names a live process.
export const daemonAlive = (daemon) =>
  isPlainObject(daemon) &&
  Number.isInteger(daemon.pid) &&
  daemon.pid > 1 &&
  typeof daemon.startTime === "string" &&
  startTimeOf(daemon.pid) === daemon.startTime;

// Whether the entry's keeper still runs as recorded: same start time, leading its own process group,
// and started for this process id.
export function keeperAlive(entry) {
  const fields = statFields(entry.pgid);
  if (!fields || fields[19] !== entry.startTime || Number(fields[2]) !== entry.pgid) return false;
  const argv = cmdline(entry.pgid);
  return path.basename(argv[1] ?? "") === KEEPER_SCRIPT && argv[2] === entry.id;
}

function validEntry(entry) {
  return (
    isPlainObject(entry) &&
    typeof entry.id === "string" &&
    PROCESS_ID.test(entry.id) &&
    Number.isInteger(entry.pgid) &&
    entry.pgid > 1 &&
    typeof entry.startTime === "string" &&
    /^[0-9]+$/.test(entry.startTime)
  );
}

// The ledgers of other daemons in `home`: [{ file, daemon, entries }], entries checked for shape only.
export function readLedgers(home, ownFile) {
  let names = [];
  try {
    names = fs.readdirSync(home).filter((name) => LEDGER_NAME.test(name));
  } catch {
    return [];
  }
  const ledgers = [];
  for (const name of names) {
    const file = path.join(home, name);
    if (file === ownFile) continue;
    let stat;
    try {
      stat = fs.lstatSync(file);
    } catch {
      continue;
    }
    if (!stat.isFile()) {
      log(`skipping the process ledger ${name}: not a regular file`);
      continue;
    }
    if (stat.size > LEDGER_MAX_BYTES) {
      log(`skipping the process ledger ${name}: ${stat.size} bytes, more than ${LEDGER_MAX_BYTES}`);
      continue;
    }
    let ledger;
    try {
      ledger = JSON.parse(fs.readFileSync(file, "utf8"));
    } catch (error) {
      log(`skipping the process ledger ${name}: ${error.message}`);
      continue;
    }
    if (!isPlainObject(ledger) || !isPlainObject(ledger.daemon) || !Array.isArray(ledger.processes)) {
      log(`skipping the process ledger ${name}: not a ledger`);
      continue;
    }
    const entries = ledger.processes.filter(validEntry);
    if (entries.length < ledger.processes.length) log(`skipping ${ledger.processes.length - entries.length} malformed entries of the process ledger ${name}`);
    ledgers.push({ file, daemon: ledger.daemon, entries });
  }
  return ledgers;
}
