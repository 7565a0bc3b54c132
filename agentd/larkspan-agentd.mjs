#!/usr/bin/env node
// Stand-in of the local agent daemon. Listens on 127.0.0.1 (config.json daemon.port, else a free
// port), then publishes its port, token and pid in the agent home's runtime.json. Methods live in
// agentd/methods/*.mjs; each module exports `methods` and may keep what it shares in `context.state`.
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { readConfig, removeLeftoverConfigTemps } from "./lib/config.mjs";
import { isPlainObject, isProcessAlive, readJsonFile, removeLeftoverTemps, useWriteJournal, writeJsonFileAtomic } from "./lib/files.mjs";
import { ensureDeviceFingerprint } from "./lib/fingerprint.mjs";
import { openHistory } from "./lib/history.mjs";
import { agentHomeDir, homePaths } from "./lib/home.mjs";
import { loadMethods } from "./lib/methods.mjs";
import { createAgentdServer } from "./lib/server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const AGENTD_VERSION = "0.1.0";
// How often the daemon checks that runtime.json still names it.
const OWNER_CHECK_MS = 1000;
const HAND_OVER_CHECK_MS = 100;
// How long a replaced daemon lets the calls under way finish once its processes are handed over.
const LEAVE_GRACE_MS = 1000;

function configuredPort(config) {
  const port = isPlainObject(config.daemon) ? config.daemon.port : undefined;
  return Number.isInteger(port) && port >= 0 && port <= 65535 ? port : 0;
}

function configuredToken(config) {
  const token = isPlainObject(config.daemon) ? config.daemon.authToken : undefined;
  return typeof token === "string" && token !== "" ? token : crypto.randomBytes(32).toString("hex");
}

async function main() {
  const paths = homePaths(agentHomeDir());
  fs.mkdirSync(paths.home, { recursive: true, mode: 0o700 });
  useWriteJournal(paths.home);
  removeLeftoverTemps(paths.home);
  const config = readConfig(paths);
  const token = configuredToken(config);
  await removeLeftoverConfigTemps(paths);
  await ensureDeviceFingerprint(paths);

  const runtime = { port: 0, token, pid: process.pid, startedAt: new Date().toISOString() };
  let server;
  let stopping = false;
  const shutdown = () => {
    if (stopping === "leaving") process.exit(0);
    if (stopping) return;
    stopping = true;
    // Leave runtime.json alone when another daemon has taken it over meanwhile.
    const current = readJsonFile(paths.runtime);
    if (isPlainObject(current) && current.pid === process.pid) fs.rmSync(paths.runtime, { force: true });
    server?.close(() => process.exit(0));
    setTimeout(() => process.exit(0), 2000).unref();
  };
  const context = { paths, home: paths.home, runtime, state: {}, shutdown, version: AGENTD_VERSION };
  // The methods first: the processes a replaced or crashed daemon left are taken over before the
  // history marks the runs nobody follows any more as interrupted.
  const methods = await loadMethods(path.join(here, "methods"), context);
  openHistory(context);

  server = createAgentdServer({ token, methods, context });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(configuredPort(config), "127.0.0.1", resolve);
  });
  runtime.port = server.address().port;
  // Published only once the port listens, so whoever reads it can connect at once.
  writeJsonFileAtomic(paths.runtime, { ...runtime, version: AGENTD_VERSION });

  process.on("SIGTERM", shutdown);
  process.on("SIGINT", shutdown);

  // A daemon that was stopped (SIGSTOP) or too slow to answer gets replaced by the program, which then
  // only knows the new one from runtime.json. Once another live daemon is named there, this one stops
  // listening and writes nothing more to the home's shared files (runtime.json, the run history); the
  // new one takes its processes over from its ledger (methods/processes.mjs), and this one leaves as
  // soon as the new one's ledger lists them all.
  const leave = () => {
    if (stopping) return;
    stopping = "leaving";
    // The calls under way get their answers first (a wait for a process handed over is told so), for a
    // moment at most: a long call's caller has been told by the program already.
    let idle = false;
    server?.close(() => (idle = true));
    let handedOverAt = null;
    const leaveWhenHandedOver = () => {
      if (context.state.handOver?.() > 0) return;
      handedOverAt ??= Date.now();
      if (idle || Date.now() - handedOverAt >= LEAVE_GRACE_MS) process.exit(0);
    };
    leaveWhenHandedOver();
    setInterval(leaveWhenHandedOver, HAND_OVER_CHECK_MS);
  };
  const checkOwner = () => {
    const current = readJsonFile(paths.runtime);
    if (!isPlainObject(current) || current.pid === process.pid || !Number.isInteger(current.pid) || !isProcessAlive(current.pid)) return;
    context.state.replaced = true;
    leave();
  };
  setInterval(checkOwner, OWNER_CHECK_MS).unref();
  process.on("SIGCONT", checkOwner);
}

main().catch((error) => {
  process.stderr.write(`larkspan-agentd: ${error instanceof Error ? error.stack : error}\n`);
  process.exit(1);
});
