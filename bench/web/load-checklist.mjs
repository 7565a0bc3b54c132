// The checklist rendering and tree diff of the web interface, bundled for Node so that benchmarks can
// call them directly.
import { build } from "../../web/node_modules/esbuild/lib/main.js";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const web = path.join(path.dirname(fileURLToPath(import.meta.url)), "..", "..", "web");

export async function loadChecklist() {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), "checklist-bench-"));
  const entry = path.join(out, "entry.ts");
  fs.writeFileSync(
    entry,
    `export { renderDaySectionsText } from "${web}/lib/checklist/render";\nexport { buildTreeMutationRequest } from "${web}/lib/checklist/diff";\n`,
  );
  await build({
    entryPoints: [entry],
    bundle: true,
    format: "esm",
    platform: "node",
    outfile: path.join(out, "bundle.mjs"),
    alias: { "@": web },
    logLevel: "error",
  });
  const module = await import(pathToFileURL(path.join(out, "bundle.mjs")).href);
  fs.rmSync(out, { recursive: true, force: true });
  return module;
}
