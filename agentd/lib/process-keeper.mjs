// Runs one managed process for the daemon: `node process-keeper.mjs <process id> <spec JSON>`, the
// spec being { program, args, cwd, logDir }. The keeper leads the process group and holds the program's
// output pipes, writing what arrives to the logs in `logDir` (stdout.log, stderr.log and combined.log,
// in the order it arrives), and at the end writes how it ended to "exit.json". So a daemon that is
// killed, stopped or replaced holds nothing the program writes to, and whichever daemon follows the
// process later reads its output and its end from those files.
//
// The daemon that starts the keeper hears { pid } or { error } over the IPC channel, which is closed
// at once after, so the keeper shares nothing with any daemon either.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const [, , id, specText] = process.argv;
const spec = JSON.parse(specText);
// The IPC channel is the keeper's own; the program must not find it.
const env = { ...process.env };
delete env.NODE_CHANNEL_FD;
delete env.NODE_CHANNEL_SERIALIZATION_MODE;

// Signals to the group are the program's to answer; the keeper stays to write down how it ended (a
// handler, unlike an ignored signal, is not inherited by the program).
for (const name of ["SIGTERM", "SIGINT", "SIGHUP", "SIGQUIT", "SIGUSR2", "SIGPIPE"]) process.on(name, () => {});

const open = (name) => fs.openSync(path.join(spec.logDir, name), "a", 0o600);
const logs = { stdout: open("stdout.log"), stderr: open("stderr.log"), combined: open("combined.log") };

function tell(message) {
  if (!process.connected) return;
  process.send(message, () => {
    if (process.connected) process.disconnect();
  });
}

function writeExit(outcome) {
  const file = path.join(spec.logDir, "exit.json");
  const temp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temp, JSON.stringify({ id, ...outcome, ended_at: new Date().toISOString() }), { mode: 0o600 });
  fs.renameSync(temp, file);
}

const child = spawn(spec.program, spec.args, { cwd: spec.cwd, env, stdio: ["ignore", "pipe", "pipe"] });
child.once("spawn", () => tell({ pid: child.pid }));
child.once("error", (error) => {
  if (child.pid !== undefined) return;
  writeExit({ code: null, signal: null, error: error.message });
  tell({ error: error.message });
  setImmediate(() => process.exit(0));
});

for (const stream of ["stdout", "stderr"]) {
  child[stream].on("data", (chunk) => {
    fs.writeSync(logs[stream], chunk);
    fs.writeSync(logs.combined, chunk);
  });
  child[stream].on("error", () => {});
}

// The end is written once the program has exited and its output is read, or a moment after its exit
// when something it left behind still holds the pipes; the keeper then stays, writing what that writes,
// until the pipes close, so nothing it writes is lost.
const OUTPUT_GRACE_MS = 1000;
let openStreams = 2;
let exit = null;
let written = false;
const finish = () => {
  if (written || exit === null) return;
  written = true;
  writeExit(exit);
  if (openStreams === 0) process.exit(0);
};
for (const stream of [child.stdout, child.stderr])
  stream.on("close", () => {
    openStreams -= 1;
    if (openStreams > 0) return;
    if (written) process.exit(0);
    finish();
  });
child.once("exit", (code, signal) => {
  exit = { code, signal };
  if (openStreams === 0) finish();
  else setTimeout(finish, OUTPUT_GRACE_MS);
});
