// Bundles a harness of tests/e2e/support for the browser: a component of the web interface, its
// catalogs and React, talking to `apiBase`.
import path from "node:path";
import { expect } from "@playwright/test";
import { repoRoot } from "./service.mjs";

export async function buildHarness(entry, apiBase = "http://127.0.0.1:5066") {
  const esbuild = await import(path.join(repoRoot, "web", "node_modules", "esbuild", "lib", "main.js"));
  const support = path.join(repoRoot, "tests", "e2e", "support");
  const built = await esbuild.build({
    entryPoints: [path.join(support, entry)],
    bundle: true,
    write: false,
    format: "esm",
    platform: "browser",
    jsx: "automatic",
    tsconfig: path.join(repoRoot, "web", "tsconfig.json"),
    nodePaths: [path.join(repoRoot, "web", "node_modules")],
    alias: { "@": path.join(repoRoot, "web"), "next/link": path.join(support, "next-link-shim.mjs") },
    define: {
      "process.env.NEXT_PUBLIC_API_BASE_URL": JSON.stringify(apiBase),
      "process.env.NODE_ENV": JSON.stringify("production"),
    },
    logLevel: "error",
  });
  return built.outputFiles[0].text;
}

export const buildChatHarness = (apiBase) => buildHarness("chat-harness.mjs", apiBase);

// Opens the harness on a plain page of the web origin.
export async function openChatHarness(page, bundle, { locale = "en-US" } = {}) {
  await page.goto(`/blank.html?locale=${locale}`);
  await page.evaluate(() => {
    document.body.innerHTML = '<div id="root"></div>';
  });
  await page.addScriptTag({ content: bundle, type: "module" });
}

// A reply long enough to still be running after a reload on a busy machine: the stand-in names every
// attached file in its answer, so ten attachments with long names make it run for many seconds.
export async function sendLongTurn(page, scope, text, api = "http://127.0.0.1:5066/api/v1") {
  const stored = await page.evaluate(async (api) => {
    const form = new FormData();
    form.append("file", new Blob(["x"], { type: "text/plain" }), "note.txt");
    const res = await fetch(`${api}/uploads/store`, { method: "POST", credentials: "include", body: form });
    return (await res.json()).file_path;
  }, api);
  for (let i = 0; i < 10; i++) {
    await page.evaluate(
      ([filePath, name]) =>
        window.dispatchEvent(new CustomEvent("vantel-upload-ingested", { detail: { attachment: { filename: name, file_path: filePath } } })),
      [stored, `part-${i}-${"of-the-long-afternoon-plan-".repeat(6)}.txt`],
    );
  }
  await expect(scope.getByTestId("chat-attachments").getByTestId("attachment-card")).toHaveCount(10);
  const box = scope.getByRole("textbox").first();
  await box.fill(text);
  await box.press("Enter");
}
