// Quitting the program while a page's call is starting the local daemon, round after round: each round is
// a fresh program on one display, driver and home, and the daemon is killed before each round, so the
// page's call has to start one. The program's pools were still writing the start's outcome while the
// process tore down what they use: it crashed (139, 134) in about half of such quits.
import { chmodSync, existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { BINARY, busCall, closeMainWindow, findTrayMenu, makeHome, menuEntries, programOf, startApp, waitFor } from "./harness.mjs";

// The ways the program goes a set moment after the user's last key: what a way needs for its press (the
// tray's menu) is found by `prepare` before the typing, and `end` only presses. `options` for startApp.
export const QUICK_QUITS = [
  {
    name: "the desktop session ending (SIGTERM)",
    options: {},
    prepare: async () => null,
    end: (program) => process.kill(program.pid, "SIGTERM"),
  },
  {
    name: '"Quit" in the tray',
    options: {},
    async prepare(program) {
      const tray = await findTrayMenu(program.busAddress, program.pid);
      const quit = await waitFor(() => menuEntries(tray).find((entry) => entry.label === "Quit"), { what: "the tray's Quit" });
      return { tray, quit };
    },
    end(program, { tray, quit }) {
      busCall(tray.address, tray.dest, tray.path, "com.canonical.dbusmenu.Event", quit.id, "clicked", "<0>", "0");
    },
  },
  {
    name: "the last window closed",
    options: { windowManager: true },
    prepare: async () => null,
    end: (program, _, app) => closeMainWindow(app.env, () => !alive(program.pid), { timeout: 15000 }),
  },
];

// The folder of the program's tray icon files, in its runtime folder.
export const trayFolderOf = (app, pid) => join(app.env.XDG_RUNTIME_DIR, `larkspan-tray-${process.getuid()}-${pid}`);

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

// The processes `pid` started (the engine's): what a signal to the program's process group also reaches.
const childrenOf = (pid) =>
  readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .filter((entry) => {
      try {
        return Number(readFileSync(`/proc/${entry}/stat`, "utf8").split(") ")[1].split(" ")[1]) === pid;
      } catch {
        return false;
      }
    })
    .map(Number);

// A way out by a signal, to the program alone or to it and its engine processes (as a stop of its whole
// process group does: run.sh, a session's end).
export const bySignal = (name, { group = false, rounds }) => ({
  rounds,
  name: group ? `${name} to the program and its engine processes` : `${name} to the program`,
  end(program) {
    for (const pid of [program.pid, ...(group ? childrenOf(program.pid) : [])]) {
      try {
        process.kill(pid, name);
      } catch {}
    }
  },
});

export const byTrayQuit = (rounds) => ({
  rounds,
  name: '"Quit" in the tray',
  async end(program) {
    const tray = await findTrayMenu(program.busAddress, program.pid);
    const quit = await waitFor(() => menuEntries(tray).find((entry) => entry.label === "Quit"), { what: "the tray's Quit" });
    busCall(tray.address, tray.dest, tray.path, "com.canonical.dbusmenu.Event", quit.id, "clicked", "<0>", "0");
  },
});

export const byClosingTheWindow = (rounds) => ({
  rounds,
  name: "the last window closed",
  async end(program, session) {
    await closeMainWindow(session.env, () => !alive(program.pid), { timeout: 15000 });
  },
});

// Sets up one display, driver and home for the rounds: {run(ways) -> failures, stop()}. `windowManager`
// for a way that needs one (closing the window).
export async function quitRounds({ windowManager = false } = {}) {
  const home = makeHome();
  const statusFile = join(home.root, "exit-statuses");
  // The driver launches this in place of the program, to learn how the program ended.
  const wrapper = join(home.root, "larkspan-status.sh");
  writeFileSync(wrapper, `#!/bin/sh\n'${BINARY}' "$@"\necho $? >> '${statusFile}'\n`);
  chmodSync(wrapper, 0o755);
  const statuses = () => (existsSync(statusFile) ? readFileSync(statusFile, "utf8").split("\n").filter(Boolean).map(Number) : []);
  const runtimeFile = join(home.env.HOME, ".larkspan", "runtime.json");

  let first;
  try {
    first = await startApp({ home, binary: wrapper, stay: true, windowManager });
  } catch (error) {
    home.remove();
    throw error;
  }

  // The daemon a round before left running is killed, so the next call has to start one.
  async function killDaemon() {
    let pid = null;
    try {
      pid = JSON.parse(readFileSync(runtimeFile, "utf8")).pid ?? null;
    } catch {}
    if (!pid || !alive(pid)) return;
    process.kill(pid, "SIGKILL");
    await waitFor(() => !alive(pid), { what: `the daemon ${pid} to end` });
  }

  let used = false;
  async function round(way, delay) {
    const session = used ? await first.another({ stay: true }) : first;
    used = true;
    const before = statuses().length;
    const logBefore = session.log().length;
    try {
      await killDaemon();
      const program = programOf(session);
      // A few calls wait on the one start together, as when a page loads several lists at once.
      await session.execute(`for (let i = 0; i < 4; i += 1) window.__LARKSPAN__.core.invoke("list_local_processes", {}).catch(() => {});
        return true;`);
      await new Promise((resolve) => setTimeout(resolve, delay));
      await way.end(program, session);
      await waitFor(() => statuses().length > before, { what: `the program's end (${way.name}, ${delay} ms)`, timeout: 15000 });
      const status = statuses()[before];
      const lines = session.log().slice(logBefore);
      if (status !== 0) return `${way.name}, ${delay} ms: status ${status}\n${lines.slice(-3000)}`;
      if (/web process ended .*reloading/.test(lines)) return `${way.name}, ${delay} ms: a web process was started again\n${lines.slice(-3000)}`;
      return null;
    } finally {
      await session.endSession();
    }
  }

  return {
    // Each way's rounds, spread over 100-700 ms after the calls, where the start is under way: what went
    // wrong, one text a round.
    async run(ways) {
      const failures = [];
      for (const way of ways) {
        for (let i = 0; i < way.rounds; i += 1) {
          const failure = await round(way, 100 + Math.round((600 * i) / Math.max(1, way.rounds - 1)));
          if (failure) failures.push(failure);
        }
      }
      return failures;
    },
    async stop() {
      await first.stop();
      home.remove();
    },
  };
}
