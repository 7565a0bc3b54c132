// Resident memory of the process keepers: starts 20 managed processes (a shell that prints a line a
// second) each under its keeper, as the daemon does, and prints the RSS and PSS of every keeper
// process (guard and keeper, from /proc/<pid>/smaps_rollup), per managed process and in total.
//   node bench/agent/process-keepers.bench.mjs [count]
// The keeper is the daemon's (LARKSPAN_PROCESS_KEEPER, else a build of this checkout).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchKeeper } from "../../agentd/lib/keeper-launch.mjs";
import { keeperProgram, readState } from "../../agentd/lib/process-log.mjs";

const keeper = keeperProgram();
if (!keeper) throw new Error("the process keeper is not built (cmake --build --preset ci)");
const count = Number(process.argv[2] ?? 20);
const root = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-keepers-bench-"));

async function start(index) {
  const logDir = path.join(root, `proc-${index}`);
  fs.mkdirSync(logDir);
  const started = await launchKeeper({ logDir, cwd: logDir, program: "sh", args: ["-c", "while :; do echo tick; sleep 1; done"], keeperPath: keeper });
  if (started.error) throw new Error(started.error);
  return { info: { pid: started.pid, keeper: started.keeperPid, guard: started.guardPid }, logDir, secret: started.secret };
}

// kB of Rss and Pss in /proc/<pid>/smaps_rollup.
function memory(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+([0-9]+) kB`, "m").exec(text)?.[1] ?? NaN);
  return { rss: field("Rss"), pss: field("Pss") };
}

const runs = [];
try {
  for (let i = 0; i < count; i += 1) runs.push(await start(i));
  // Let each program print a line or two, so the keepers have logged something.
  const end = Date.now() + 10000;
  while (runs.some((r) => (readState(r.logDir, r.secret)?.sizes.combined ?? 0) === 0) && Date.now() < end)
    await new Promise((resolve) => setTimeout(resolve, 50));
  let total = { rss: 0, pss: 0 };
  const rows = runs.map((r) => {
    const guard = memory(r.info.guard);
    const kept = memory(r.info.keeper);
    total = { rss: total.rss + guard.rss + kept.rss, pss: total.pss + guard.pss + kept.pss };
    return { guard, keeper: kept };
  });
  const mb = (kb) => (kb / 1024).toFixed(2);
  for (const [i, row] of rows.entries())
    console.log(
      `process ${String(i + 1).padStart(2)}: guard RSS ${mb(row.guard.rss)} MB PSS ${mb(row.guard.pss)} MB, keeper RSS ${mb(row.keeper.rss)} MB PSS ${mb(row.keeper.pss)} MB`,
    );
  console.log(
    `${count} processes' keepers: RSS ${mb(total.rss)} MB, PSS ${mb(total.pss)} MB in all; per process RSS ${mb(total.rss / count)} MB, PSS ${mb(total.pss / count)} MB`,
  );
} finally {
  for (const r of runs) {
    for (const pid of [-r.info.pid, r.info.keeper, r.info.guard]) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
  }
  fs.rmSync(root, { recursive: true, force: true });
}
