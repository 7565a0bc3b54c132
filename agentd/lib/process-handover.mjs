// Who follows a managed process when daemons come and go. A detached process outlives any daemon; the
// others end with the daemon that follows them when it stops cleanly, and after a crash the next daemon
// ends them. A daemon that was replaced while it lived (stopped, or too slow to answer) hands all of its
// processes over to the one that replaced it, which lists them, can stop them and follows their end.
// What each daemon follows is in its ledger (ledger.mjs); these are the decisions made from the
// ledgers, with the checks of the processes and the clock passed in.
import { isPlainObject, readJsonFile } from "./files.mjs";
import { INTERRUPTED } from "./history.mjs";
import { ledgerFileOf, readLedger } from "./ledger.mjs";

// How long a process asked to end by SIGTERM has before its group gets SIGKILL.
export const KILL_GRACE_MS = 2000;
export const NEVER_STARTED = "never started: the daemon stopped before the process was started";

// A start another daemon wrote down before its keeper's answer (a pending entry: the secret, no
// process). The keeper signs its record, naming the program, before it lets the program exec, and
// goes on without its daemon; so the record, read with the entry's secret, says what became of it.
// `state` is that record (or null), `keeperRuns()` whether a keeper of the start's log folder runs,
// `alive` whether the entry's daemon lives. Gives { kind: "follow", entry } once the record names the
// program (the entry completed as the answer would have), { kind: "wait" } while the start may still
// go on, or { kind: "never", error } once it cannot: its daemon is dead and no keeper runs for it.
export function settleStart(entry, { state, keeperRuns, alive }) {
  if (state?.pid && state.startTime) {
    const startedAt = Date.parse(entry.startedAt ?? "");
    const deadline = entry.timeoutMs && Number.isFinite(startedAt) ? startedAt + entry.timeoutMs : null;
    return { kind: "follow", entry: { ...entry, pending: false, pid: state.pid, pgid: state.pid, startTime: state.startTime, deadline } };
  }
  if (alive || keeperRuns()) return { kind: "wait" };
  return { kind: "never", error: state?.error ?? NEVER_STARTED };
}

// What to do with the entries of other daemons' ledgers. `ledgers` are checked ledgers; `known(id)`
// says this daemon follows the process already; `daemonAlive(daemon)`, `keeperAlive(entry)` and
// `endRecorded(entry)` look at the machine; `now()` is the clock. Gives { actions, spent }: actions
// are { kind, entry } with kind "adopt" (follow it as it is), "end" (follow it and end it: the entry
// carries the stop, the reason and the time of the SIGKILL) or "ended" (it ended while its daemon did
// not look, and its keeper wrote down how); spent are the files of dead daemons' ledgers, which
// nobody needs once read.
export function planTakeOver(ledgers, { known, daemonAlive, keeperAlive, endRecorded, now }) {
  const actions = [];
  const spent = [];
  for (const ledger of ledgers) {
    const alive = daemonAlive(ledger.daemon);
    for (const entry of ledger.entries) {
      if (known(entry.id)) continue;
      if (!keeperAlive(entry)) {
        // Still in a ledger, it ended while its daemon did not look (dead, or stalled and being
        // replaced); one that ended unrecorded has nothing to tell.
        if (endRecorded(entry)) actions.push({ kind: "ended", entry });
      } else if (alive || entry.detached === true) actions.push({ kind: "adopt", entry });
      else {
        const killAt = Number.isFinite(entry.killAt) ? entry.killAt : now() + KILL_GRACE_MS;
        actions.push({
          kind: "end",
          entry: { ...entry, stopRequested: true, errorMessage: entry.errorMessage ?? INTERRUPTED, killAt },
        });
      }
    }
    if (!alive) spent.push(ledger.file);
  }
  return { actions, spent };
}

// The ledger of the daemon that replaced this one, as named in runtime.json, when it is that live
// daemon's: a ledger file anyone could have left under that name is checked as any other.
export function successorLedger({ home, runtimeFile, ownPid, daemonAlive, uid }) {
  const owner = readJsonFile(runtimeFile);
  if (!isPlainObject(owner) || !Number.isInteger(owner.pid) || owner.pid === ownPid) return null;
  const ledger = readLedger(ledgerFileOf(home, owner.pid), uid === undefined ? {} : { uid });
  return ledger && daemonAlive(ledger.daemon) ? ledger : null;
}

// The processes this replaced daemon may let go: those of its running ones that its successor's ledger
// lists, with the same group and keeper start, so the successor follows that very process.
export function releasable(running, successor) {
  if (!successor) return [];
  const theirs = new Map(successor.entries.map((entry) => [entry.id, entry]));
  return running.filter((proc) => {
    const entry = theirs.get(proc.id);
    return entry !== undefined && entry.pgid === proc.pgid && entry.startTime === proc.startTime;
  });
}
