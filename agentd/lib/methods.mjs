// The method table: every module in agentd/methods exports `methods`, an object of handlers; the
// table is their union. A name defined twice stops the daemon at start rather than shadowing. A module
// may also export `init(context)`, run once before the first call, to publish what others read.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

export async function loadMethods(dir, context = undefined) {
  const table = Object.create(null);
  const files = fs
    .readdirSync(dir)
    .filter((name) => name.endsWith(".mjs"))
    .sort();
  for (const file of files) {
    const module = await import(pathToFileURL(path.join(dir, file)).href);
    if (context && typeof module.init === "function") module.init(context);
    for (const [name, handler] of Object.entries(module.methods ?? {})) {
      if (typeof handler !== "function") throw new Error(`method ${name} in ${file} is not a function`);
      if (table[name]) throw new Error(`method ${name} is defined twice (${file})`);
      table[name] = handler;
    }
  }
  return table;
}
