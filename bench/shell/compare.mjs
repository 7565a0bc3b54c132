// The shell against the floor WebKitGTK sets on this machine: the real program (build/bench/larkspan,
// unchanged) against larkspan_bare_webview, a plain GTK window + web view serving the same embedded asset
// table. One command, from the repository root (builds the Release targets into build/bench first):
//
//   node bench/shell/compare.mjs [--runs 7] [--build build/bench] [--no-build]
//
// Both programs run alternately under one Xvfb of our own, each run with a fresh session bus and a fresh
// temporary home, with WEBKIT_DISABLE_COMPOSITING_MODE=1 and NO_AT_BRIDGE=1, against the service stand-in
// on 127.0.0.1:5066 (started here unless something already listens there), as the interface expects.
// Both carry the same preloaded probe (webkit_probe.cpp), which reports:
//   first paint  launch -> the root page (index.html) has been parsed and two animation frames have run
//                (the second one runs after the first frame with its content was painted), as seen back in
//                the program;
//   memory       PSS (/proc/<pid>/smaps_rollup) summed over the program and all its descendants (the
//                WebKit web and network processes), at first paint (still moving: shown, not judged), with
//                the sign-in page shown (judged), and after the bridge runs;
//   sign-in      the sign-in page ("login") is then opened in the same window and painted (the root page
//                moves on by itself; the sign-in page stays, so the bridge is timed on a quiet page);
//   bridge       mean round trip of one call in batches of 200 sequential awaited calls: the real bridge
//                window.__LARKSPAN_INTERNALS__.invoke("greet") against a bare message handler with reply
//                (the median batch is judged; the best batch shows the figure with the least interference).
// One warm-up run of each program is discarded; medians and ratios (real / bare) are printed, then the
// native asset-serving benchmark (larkspan_bench_shell).
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { createConnection } from "node:net";
import { createInterface } from "node:readline";

import { makeHome, startDisplay } from "../../tests/e2e/native/harness.mjs";

const ROOT = resolve(import.meta.dirname, "../..");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const RUNS = Number(option("--runs", "7"));
const BUILD = resolve(ROOT, option("--build", "build/bench"));
const TARGETS = ["larkspan", "larkspan_bare_webview", "larkspan_shell_probe", "larkspan_bench_shell"];
const TARGETS_FIGURES = { paint: 1.05, signIn: 1.15, pss: 1.05, bridge: 1.1 };
const SIGN_IN_PAGE = "login";
const SERVICE_PORT = 5066;

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

async function waitFor(check, what, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const value = await check();
    if (value) return value;
    await sleep(20);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// --- the build ---

function build() {
  const run = (args) => {
    const result = spawnSync("cmake", args, { cwd: ROOT, stdio: "inherit" });
    if (result.status !== 0) throw new Error(`cmake ${args.join(" ")} failed`);
  };
  if (!existsSync(join(BUILD, "CMakeCache.txt"))) {
    run(["-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DLARKSPAN_BUILD_TESTS=OFF"]);
  }
  run(["--build", BUILD, "--target", ...TARGETS]);
}

// --- processes and memory ---

// [state, parent pid] of a process, or null once it is gone.
function statOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name may hold spaces and parentheses: the fields start after the last ")".
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return [fields[0], Number(fields[1])];
  } catch {
    return null;
  }
}

const parentOf = (pid) => statOf(pid)?.[1] ?? -1;

function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = parentOf(entry);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const tree = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
    const match = rollup.match(/^Pss:\s+(\d+) kB/m);
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

function commandName(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "?";
  }
}

function memory(root) {
  const tree = processTree(root);
  const parts = tree.map((pid) => ({ pid, name: commandName(pid), kib: pssKiB(pid) }));
  return { totalMiB: parts.reduce((sum, p) => sum + p.kib, 0) / 1024, parts };
}

function alive(pid) {
  const stat = statOf(pid);
  return stat !== null && stat[0] !== "Z";
}

async function stopTree(child, pids) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  try {
    await waitFor(() => child.exitCode !== null || child.signalCode !== null, "the program to end", 5000);
  } catch {
    child.kill("SIGKILL");
  }
  // WebKit's processes end with their program; make sure before the next run starts.
  for (const pid of pids) {
    if (pid === child.pid) continue;
    try {
      await waitFor(() => !alive(pid), `process ${pid} to end`, 5000);
    } catch {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
    }
  }
}

// --- display and homes: the end-to-end harness's own ---

// --- the service stand-in ---

function listening(port) {
  return new Promise((done) => {
    const socket = createConnection({ host: "127.0.0.1", port });
    socket.once("connect", () => {
      socket.destroy();
      done(true);
    });
    socket.once("error", () => done(false));
  });
}

// Starts the stand-in unless one is there already; returns a stop function.
async function startService() {
  if (await listening(SERVICE_PORT)) {
    console.log(`using the service already listening on 127.0.0.1:${SERVICE_PORT}`);
    return async () => {};
  }
  const data = mkdtempSync(join(tmpdir(), "larkspan-bench-service-"));
  const service = spawn(process.execPath, [join(ROOT, "service/server.mjs"), "--port", String(SERVICE_PORT), "--data", data], {
    stdio: "ignore",
  });
  await waitFor(() => listening(SERVICE_PORT), "the service stand-in");
  return async () => {
    service.kill("SIGTERM");
    await waitFor(() => service.exitCode !== null || service.signalCode !== null, "the service to end", 5000).catch(() => service.kill("SIGKILL"));
    rmSync(data, { recursive: true, force: true });
  };
}

// A session bus of the run's own, so calls to desktop services fail fast and nothing a run activates
// (the accessibility bus) carries over to the next run.
async function startBus(env) {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    env,
    stdio: ["ignore", "pipe", "ignore"],
  });
  let address = "";
  daemon.stdout.on("data", (chunk) => (address += chunk));
  await waitFor(() => address.includes("\n"), "the session bus");
  return {
    address: address.trim(),
    async stop() {
      const pids = processTree(daemon.pid);
      for (const pid of pids.slice(1)) {
        try {
          process.kill(pid, "SIGTERM");
        } catch {}
      }
      await stopTree(daemon, pids);
    },
  };
}

// --- one run of one program ---

async function runOnce(program, display) {
  const home = makeHome();
  const env = {
    ...process.env,
    ...home.env,
    DISPLAY: display,
    NO_AT_BRIDGE: "1",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    LD_PRELOAD: join(BUILD, "liblarkspan_shell_probe.so"),
    LARKSPAN_PROBE_FD: "3",
    LARKSPAN_PROBE_CALL: program.call,
  };
  const bus = await startBus(env);
  env.DBUS_SESSION_BUS_ADDRESS = bus.address;
  const start = process.hrtime.bigint();
  const child = spawn(program.binary, program.args, { env, stdio: ["pipe", "ignore", "pipe", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr = (stderr + chunk).slice(-4000)));
  const reports = [];
  createInterface({ input: child.stdio[3] }).on("line", (line) => reports.push(line));
  const next = async (kind) => {
    const line = await waitFor(
      () =>
        reports.find((l) => l.startsWith(`${kind} `) || l.startsWith("error ")) ??
        (child.exitCode !== null || child.signalCode !== null ? `error the program ended (${child.exitCode ?? child.signalCode})` : null),
      `${program.name}: ${kind}`,
    );
    if (line.startsWith("error ")) throw new Error(`${program.name}: ${line.slice(6)}\n${stderr}`);
    return line.slice(kind.length + 1);
  };

  let pids = [child.pid];
  const since = (line, from) => Number(BigInt(line.slice(0, line.indexOf(" "))) - from) / 1e6;
  try {
    const paintMs = since(await next("painted"), start);
    const atPaint = memory(child.pid);
    pids = atPaint.parts.map((p) => p.pid);
    const openAt = process.hrtime.bigint();
    child.stdin.write(`open ${SIGN_IN_PAGE}\n`);
    const signInMs = since(await next("opened"), openAt);
    const onSignIn = memory(child.pid);
    child.stdin.write("bridge\n");
    const means = JSON.parse(await next("bridge"));
    const afterBridge = memory(child.pid);
    pids = [...new Set([...pids, ...onSignIn.parts.map((p) => p.pid), ...afterBridge.parts.map((p) => p.pid)])];
    return {
      paintMs,
      signInMs,
      pssPaint: atPaint.totalMiB,
      pssSignIn: onSignIn.totalMiB,
      pssBridge: afterBridge.totalMiB,
      bridgeMs: median(means),
      bridgeBestMs: Math.min(...means),
      processes: afterBridge.parts.map((p) => `${p.name} ${(p.kib / 1024).toFixed(1)}`).join(", "),
    };
  } finally {
    await stopTree(child, pids);
    await bus.stop();
    home.remove();
  }
}

// --- figures ---

function median(values) {
  const sorted = values.filter((v) => v !== null && Number.isFinite(v)).sort((a, b) => a - b);
  if (!sorted.length) return null;
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

const fixed = (value, digits) => (value === null ? "n/a" : value.toFixed(digits));

function windowConfig() {
  const app = JSON.parse(readFileSync(join(ROOT, "config/app.json"), "utf8"));
  const main = app.app.windows.find((w) => w.label === "main") ?? app.app.windows[0];
  return { width: main.width, height: main.height, title: main.title, page: main.url ?? "index.html" };
}

async function main() {
  if (!process.argv.includes("--no-build")) build();

  const window = windowConfig();
  const programs = {
    real: {
      name: "larkspan",
      binary: join(BUILD, "larkspan"),
      args: [],
      call: 'window.__LARKSPAN_INTERNALS__.invoke("greet", { name: "bench" })',
    },
    bare: {
      name: "bare",
      binary: join(BUILD, "larkspan_bare_webview"),
      args: ["--size", `${window.width}x${window.height}`, "--title", window.title, "--page", window.page],
      call: 'window.webkit.messageHandlers.bare.postMessage("greet")',
    },
  };

  const stopService = await startService();
  const display = await startDisplay();
  const results = { real: [], bare: [] };
  try {
    for (const key of ["real", "bare"]) {
      const warm = await runOnce(programs[key], display.display);
      console.log(`warm-up ${programs[key].name}: processes (PSS MiB) ${warm.processes}`);
    }
    for (let i = 0; i < RUNS; i++) {
      const order = i % 2 === 0 ? ["real", "bare"] : ["bare", "real"];
      for (const key of order) {
        const r = await runOnce(programs[key], display.display);
        results[key].push(r);
        console.log(
          `run ${i + 1} ${programs[key].name.padEnd(8)} paint ${fixed(r.paintMs, 1)} ms  sign-in ${fixed(r.signInMs, 1)} ms  ` +
            `pss ${fixed(r.pssPaint, 1)} / ${fixed(r.pssSignIn, 1)} / ${fixed(r.pssBridge, 1)} MiB  bridge ${fixed(r.bridgeMs * 1000, 1)} us`,
        );
      }
    }
  } finally {
    await display.stop();
    await stopService();
  }

  const rows = [
    ["start to first paint (ms)", "paintMs", 1, TARGETS_FIGURES.paint],
    ["sign-in page opened, painted (ms)", "signInMs", 1, TARGETS_FIGURES.signIn],
    ["PSS at first paint (MiB)", "pssPaint", 1, null],
    ["PSS, sign-in page shown (MiB)", "pssSignIn", 1, TARGETS_FIGURES.pss],
    ["PSS after the bridge runs (MiB)", "pssBridge", 1, null],
    ["bridge round trip (us)", "bridgeMs", 1, TARGETS_FIGURES.bridge],
    ["bridge round trip, best batch (us)", "bridgeBestMs", 1, null],
  ];
  console.log(`\nmedians of ${RUNS} runs each          larkspan       bare    ratio   target`);
  for (const [label, field, digits, target] of rows) {
    const scale = field.startsWith("bridge") ? 1000 : 1;
    const real = median(results.real.map((r) => r[field]));
    const bare = median(results.bare.map((r) => r[field]));
    const ratio = real !== null && bare ? real / bare : null;
    const verdict = target === null || ratio === null ? "" : `<= ${target} ${ratio <= target ? "met" : "MISSED"}`;
    console.log(
      `${label.padEnd(34)} ${fixed(real === null ? null : real * scale, digits).padStart(9)} ` +
        `${fixed(bare === null ? null : bare * scale, digits).padStart(10)} ${fixed(ratio, 3).padStart(8)}x  ${verdict}`,
    );
  }

  console.log("\nserving from the embedded asset table (larkspan_bench_shell):");
  const assets = spawnSync(join(BUILD, "larkspan_bench_shell"), ["--benchmark_min_time=0.5"], { encoding: "utf8" });
  process.stdout.write(assets.stdout);
  if (assets.status !== 0) process.stdout.write(assets.stderr);
}

main().catch((error) => {
  console.error(error.stack ?? String(error));
  process.exit(1);
});
