// Starts the process keeper (agentd/keeper) of one managed process and hears its one-line answer.
// The keeper is spawned in a session of its own and shares nothing with this daemon once it answered:
// the daemon may die or be replaced while the process goes on. What the keeper writes is read with
// lib/process-log.mjs, its records verified with the secret given here.
import { spawn } from "node:child_process";
import crypto from "node:crypto";
import { isPlainObject } from "./files.mjs";
import { keeperProgram, processAlive, readState } from "./process-log.mjs";

const ANSWER_MAX_BYTES = 4096;
// The keeper gives itself 5 s for the secret and 10 s for the program's exec; this is the one deadline
// for all of it.
const ANSWER_WAIT_MS = 20000;

const isPid = (value) => Number.isInteger(value) && value > 1;

// The per-process secret: made by the caller when it must write it down before the keeper runs.
export const newSecret = () => crypto.randomBytes(32).toString("hex");

function killGroup(pgid) {
  if (!isPid(pgid)) return false;
  try {
    process.kill(-pgid, "SIGKILL");
    return true;
  } catch {
    return false;
  }
}

function parseAnswer(line) {
  let value;
  try {
    value = JSON.parse(line);
  } catch {
    return { error: "the process keeper answered nonsense" };
  }
  if (isPlainObject(value) && typeof value.error === "string") return { error: value.error };
  if (
    !isPlainObject(value) ||
    ![value.pid, value.keeper, value.guard].every(isPid) ||
    value.pgid !== value.pid ||
    !/^[0-9]{1,20}$/.test(value.start_time ?? "")
  ) {
    return { error: "the process keeper answered nonsense" };
  }
  return { pid: value.pid, pgid: value.pgid, startTime: value.start_time, keeperPid: value.keeper, guardPid: value.guard };
}

function unanswered(state) {
  if (state?.pid && state.startTime) return { pid: state.pid, pgid: state.pid, startTime: state.startTime, unanswered: true };
  return { error: state?.error ?? "the process keeper ended before the process started" };
}

// Starts `program args` in `cwd` with `env` under a keeper writing to `logDir` (which must exist), its
// records signed with `secret`.
// Resolves with { keeper (the spawned child: the guard, which ends when all is written), secret, pid,
// pgid, startTime, keeperPid, guardPid } or { keeper, secret, error }; a keeper killed after it had
// started the program but before its answer gives { keeper, secret, pid, pgid, startTime, unanswered }.
export function launchKeeper({
  logDir,
  cwd,
  program,
  args = [],
  env = process.env,
  cap = null,
  keeperPath = keeperProgram(),
  answerWaitMs = ANSWER_WAIT_MS,
  secret = newSecret(),
}) {
  if (!keeperPath) return Promise.resolve({ keeper: null, secret, error: "the process keeper is not built" });
  const argv = [...(cap ? ["--cap", String(cap)] : []), logDir, cwd, "--", program, ...args];
  const keeper = spawn(keeperPath, argv, { detached: true, stdio: ["pipe", "pipe", "ignore"], env });
  keeper.on("error", () => {});
  keeper.stdin.on("error", () => {});
  keeper.stdout.on("error", () => {});
  keeper.stdin.end(`${secret}\n`);
  return new Promise((resolve) => {
    let text = "";
    let timer = null;
    const settle = (answer) => {
      if (timer === null) return;
      clearTimeout(timer);
      timer = null;
      keeper.stdout.destroy();
      resolve({ keeper, secret, ...answer });
    };
    timer = setTimeout(() => {
      // The keeper and its guard lead a group of their own, and a program they started leads its own:
      // both end, so nothing runs on that no daemon lists. The program is known from the keeper's
      // signed record, written before its answer.
      const state = readState(logDir, secret);
      if (state?.pid && processAlive(state.pid, state.startTime)) killGroup(state.pid);
      if (!killGroup(keeper.pid)) keeper.kill("SIGKILL");
      settle({ error: "the process keeper did not answer in time" });
    }, answerWaitMs);
    keeper.stdout.on("data", (chunk) => {
      text += chunk;
      const end = text.indexOf("\n");
      if (end >= 0) settle(parseAnswer(text.slice(0, end)));
      else if (text.length > ANSWER_MAX_BYTES) settle({ error: "the process keeper answered nonsense" });
    });
    // Killed before its answer: the program runs only once the signed record names it, so the record
    // tells whether it was started, and which process it is; the daemon then follows it by the kernel's
    // word. Without a record naming it, it never ran.
    keeper.stdout.once("end", () => settle(unanswered(readState(logDir, secret))));
    keeper.once("error", (error) => settle({ error: error.message }));
  });
}
