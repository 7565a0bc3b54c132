// The daemon's configuration file "config.json": read whole on every use, rewritten atomically with
// every key the daemon does not touch kept as it was. The program rewrites it too: every
// read-change-write on either side holds an exclusive flock on "config.json.lock" beside it, so
// neither undoes a change the other has acknowledged.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { isPlainObject, readJsonFile, writeJsonFileAtomic } from "./files.mjs";

const LOCK_WAIT_SECONDS = 10;

export function readConfig(paths) {
  const config = readJsonFile(paths.config, {});
  return isPlainObject(config) ? config : {};
}

export const configLockPath = (paths) => path.join(path.dirname(paths.config), "config.json.lock");

// Node has no flock of its own: util-linux's flock takes the lock and runs `cat`, which echoes the
// line written to it only once the lock is held, and holds it until its input ends (or this process
// does, so a crash never leaves the lock taken).
async function takeConfigLock(paths, waitSeconds) {
  fs.mkdirSync(path.dirname(paths.config), { recursive: true, mode: 0o700 });
  const lockFile = configLockPath(paths);
  fs.closeSync(fs.openSync(lockFile, "a", 0o600));
  const holder = spawn("flock", ["-x", "-w", String(waitSeconds), lockFile, "cat"], { stdio: ["pipe", "pipe", "ignore"] });
  const exited = new Promise((resolve) => holder.once("close", resolve));
  await new Promise((resolve, reject) => {
    holder.once("error", (error) => reject(new Error(`config_lock_failed:${error.message}`)));
    holder.stdout.once("data", resolve);
    exited.then(() => reject(new Error(`config_lock_failed:${lockFile} stayed locked for ${waitSeconds} s`)));
    holder.stdin.write("\n");
  });
  return async () => {
    holder.stdin.end();
    await exited;
  };
}

// Runs `fn` while holding the config lock.
export async function withConfigLock(paths, fn, waitSeconds = LOCK_WAIT_SECONDS) {
  const release = await takeConfigLock(paths, waitSeconds);
  try {
    return fn();
  } finally {
    await release();
  }
}

// Applies `change` to a fresh copy of the configuration and writes the result back, under the lock.
export async function updateConfig(paths, change) {
  return withConfigLock(paths, () => {
    const config = readConfig(paths);
    const next = change(config) ?? config;
    writeJsonFileAtomic(paths.config, next);
    return next;
  });
}

// Temporary files of config.json that a writer killed mid-write left behind (they may hold the
// device token). Taken under the lock, so no live writer's file is among them.
export async function removeLeftoverConfigTemps(paths) {
  await withConfigLock(paths, () => {
    const dir = path.dirname(paths.config);
    const prefix = `.${path.basename(paths.config)}.`;
    for (const name of fs.readdirSync(dir)) {
      if (name.startsWith(prefix) && name.endsWith(".tmp")) fs.rmSync(path.join(dir, name), { force: true });
    }
  });
}
