// The daemon's configuration file "config.json": read whole on every use, rewritten atomically with
// every key the daemon does not touch kept as it was.
import { isPlainObject, readJsonFile, writeJsonFileAtomic } from "./files.mjs";

export function readConfig(paths) {
  const config = readJsonFile(paths.config, {});
  return isPlainObject(config) ? config : {};
}

// Applies `change` to a fresh copy of the configuration and writes the result back.
export function updateConfig(paths, change) {
  const config = readConfig(paths);
  const next = change(config) ?? config;
  writeJsonFileAtomic(paths.config, next);
  return next;
}
