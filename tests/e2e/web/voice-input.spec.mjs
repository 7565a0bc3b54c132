// Voice input in Chromium with its fake microphone: the interface's recorder and worklet stream real PCM
// frames to the stand-in's voice-activity socket, whose scripted speech goes on to the speech-to-text
// socket, and the transcript lands in the text field.
import path from "node:path";
import { test, expect as baseExpect } from "@playwright/test";

// Pages answer slower on a machine running every suite at once.
const expect = baseExpect.configure({ timeout: 15_000 });
import { FAKE_MEDIA } from "../support/fake-media.mjs";
import { repoRoot } from "../support/service.mjs";
import { callService } from "../support/signed-in.mjs";

test.use(FAKE_MEDIA);

let bundle;
test.beforeAll(async () => {
  const esbuild = await import(path.join(repoRoot, "web", "node_modules", "esbuild", "lib", "main.js"));
  const built = await esbuild.build({
    entryPoints: [path.join(repoRoot, "tests", "e2e", "support", "voice-harness.mjs")],
    bundle: true,
    write: false,
    format: "esm",
    platform: "browser",
    tsconfig: path.join(repoRoot, "web", "tsconfig.json"),
    nodePaths: [path.join(repoRoot, "web")],
    alias: { "@": path.join(repoRoot, "web") },
    logLevel: "silent",
  });
  bundle = built.outputFiles[0].text;
});

// The harness lives on a plain page of the web origin (a secure context on 127.0.0.1).
async function openHarness(page) {
  await page.goto("/blank.html");
  await page.evaluate(() => {
    document.body.innerHTML = `<textarea id="field" aria-label="Note"></textarea>
      <button id="start">Start</button><button id="stop">Stop</button>
      <pre id="state"></pre><pre id="log"></pre>`;
  });
  await page.addScriptTag({ content: bundle, type: "module" });
}

test("speech from the fake microphone is transcribed into the field, twice in a row on the same sockets", async ({ page }) => {
  await openHarness(page);
  const email = `voice-${Date.now()}@example.test`;
  expect((await callService(page, "POST", "/auth/register", { email, password: "abcd1234", display_name: "Voice" })).status).toBe(201);
  const scripted = await callService(page, "PUT", "/dev/voice/transcripts", { transcripts: ["Buy oat milk", "and call Sam"] });
  expect(scripted.status).toBe(200);

  const field = page.getByLabel("Note");
  await field.fill("Shopping:");
  await page.getByRole("button", { name: "Start" }).click();
  await expect(page.locator("#state")).toContainText('"isRecording":true');
  await expect(field).toHaveValue("Shopping: Buy oat milk");
  await expect(page.locator("#log")).toContainText("speech_start\nspeech_end");
  await page.getByRole("button", { name: "Stop" }).click();
  await expect(page.locator("#state")).toContainText('"isRecording":false');

  // The sockets stay open. The stand-in, like a speaker, ends an utterance with a pause of 400 ms without
  // audio; once the page has been silent that long, a new recording is a new utterance.
  await expect.poll(() => page.evaluate(() => performance.now() - window.__stoppedAt)).toBeGreaterThan(450);
  await page.getByRole("button", { name: "Start" }).click();
  await expect(field).toHaveValue("Shopping: Buy oat milk and call Sam");
  await page.getByRole("button", { name: "Stop" }).click();
  await expect(page.locator("#log")).not.toContainText("error");
});

test("without a session the sockets close as not authenticated and recording never starts", async ({ page }) => {
  await openHarness(page);
  await page.getByRole("button", { name: "Start" }).click();
  await expect(page.locator("#log")).toContainText("error: 401 not_authenticated");
  await expect(page.locator("#log")).toContainText("error: STT not ready");
  await expect(page.locator("#state")).toContainText('"isRecording":false');
  await expect(page.locator("#state")).toContainText('"error":"STT not ready"');
});
