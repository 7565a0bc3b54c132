// The ESLint set-up shared by the Node.js folders: the recommended rules over ES modules with Node's
// globals; `browser` adds the page's globals for code that runs functions inside a page.
import js from "@eslint/js";
import globals from "globals";

export const commonRules = {
  // An empty catch is how this code says "a failure here changes nothing" (a process already gone, a full store).
  "no-empty": ["error", { allowEmptyCatch: true }],
  "no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none", ignoreRestSiblings: true }],
};

export function nodeConfig({ browser = false, ignores = [] } = {}) {
  return [
    { ignores: ["**/node_modules/**", ...ignores] },
    js.configs.recommended,
    {
      files: ["**/*.{js,mjs,cjs}"],
      languageOptions: {
        ecmaVersion: "latest",
        sourceType: "module",
        globals: { ...globals.node, ...(browser ? globals.browser : {}) },
      },
      linterOptions: { reportUnusedDisableDirectives: "error" },
      rules: commonRules,
    },
    { files: ["**/*.cjs"], languageOptions: { sourceType: "commonjs" } },
  ];
}
