// Checks the page script the native bridge embeds in C++ as JavaScript: takes the raw string literal out of
// bridge_script.cpp, fills the placeholders with values of their kind and runs ESLint over it as a
// classic browser script. Exits non-zero when the literal is missing or ESLint reports anything.
// Run: node scripts/lint/bridge-script.mjs [path/to/bridge_script.cpp]
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import js from "@eslint/js";
import { ESLint } from "eslint";
import globals from "globals";
import { commonRules } from "./node-config.mjs";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

// The file may move between folders of the native tree; look for it by name outside build output.
function findSource() {
  const skip = new Set(["node_modules", "build", ".git", "out", ".next"]);
  const stack = [root];
  while (stack.length) {
    const dir = stack.pop();
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) {
        if (!skip.has(entry.name) && !entry.name.startsWith(".")) stack.push(path.join(dir, entry.name));
      } else if (entry.name === "bridge_script.cpp") return path.join(dir, entry.name);
    }
  }
  return null;
}

const source = process.argv[2] ?? findSource();
if (!source) {
  console.error("bridge-script: bridge_script.cpp not found");
  process.exit(1);
}
const text = fs.readFileSync(source, "utf8");
const match = /R"JS\(([\s\S]*?)\)JS"/.exec(text);
if (!match) {
  console.error(`bridge-script: no R"JS(...)JS" literal in ${path.relative(root, source)}`);
  process.exit(1);
}
// @SECRET@ and @HANDLER@ stand inside string literals; @OS@ is replaced by a JSON object.
const script = match[1].replaceAll("@SECRET@", "0123abcd").replaceAll("@HANDLER@", "handler").replaceAll("@OS@", '{"platform":"linux"}');

const eslint = new ESLint({
  cwd: root,
  overrideConfigFile: true,
  overrideConfig: [
    js.configs.recommended,
    {
      languageOptions: { ecmaVersion: "latest", sourceType: "script", globals: globals.browser },
      linterOptions: { reportUnusedDisableDirectives: "error" },
      rules: commonRules,
    },
  ],
});
const results = await eslint.lintText(script, { filePath: path.join(root, "bridge-page-script.js") });
const problems = results.reduce((n, r) => n + r.messages.length, 0);
if (problems) {
  // Line numbers count from the literal's first line in the C++ file.
  const offset = text.slice(0, match.index).split("\n").length - 1;
  for (const r of results) for (const m of r.messages) m.line += offset;
  const formatter = await eslint.loadFormatter("stylish");
  console.log((await formatter.format(results)).replaceAll(path.join(root, "bridge-page-script.js"), path.relative(root, source)));
  process.exit(1);
}
console.log(`bridge-script: ${path.relative(root, source)} page script is clean`);
