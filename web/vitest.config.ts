import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const root = path.dirname(fileURLToPath(import.meta.url));

export default defineConfig({
  plugins: [react()],
  resolve: { alias: { "@": root } },
  test: {
    // Pure logic runs in Node; files that need a document opt in with "@vitest-environment jsdom".
    environment: "node",
    include: ["**/*.test.{ts,tsx,mjs}"],
    exclude: ["node_modules/**", "out/**", ".next/**"],
    setupFiles: ["./vitest.setup.ts"],
    // Limits that only stop a hung test: the suites run side by side on a busy machine, where a test that
    // takes a second alone may take ten.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
