// Search as you type on the task list with 1,000 tasks, in Chromium against the real export and service.
// For every keystroke it measures the time from the key event until the next frame has been painted, and
// prints the median and the slowest. Target: the median stays under one frame (16.7 ms).
// Run inside a network namespace where 5065/5066 are free:  node bench/web/task-search.bench.mjs
// (needs web/out from `npm run build`, the native build's larkspan_asset_server, service and tests/e2e node_modules,
// and Chromium)
import path from "node:path";
import { fileURLToPath } from "node:url";
import { startService } from "../../service/test/helpers.mjs";
import { Client } from "../../service/test/helpers.mjs";
import { startAssetServer } from "../../tests/e2e/support/asset-server.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.join(here, "..", "..");
const { chromium } = await import(path.join(repo, "tests", "e2e", "node_modules", "playwright", "index.mjs"));

const TASKS = 1000;
const QUERY = "quarterly report draft";
const WORDS = ["quarterly", "report", "draft", "garden", "invoice", "dentist", "passport", "review", "plan", "call"];

const service = await startService([], { port: 5066 });
const web = await startAssetServer({ roots: [path.join(repo, "web", "out")], port: 5065 });
const browser = await chromium.launch({ executablePath: process.env.LARKSPAN_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
try {
  const client = new Client(service);
  const email = `bench-${Date.now()}@example.test`;
  await client.register(email, "warm-start-1");
  for (let i = 0; i < TASKS; i++) {
    const title = `${WORDS[i % WORDS.length]} ${WORDS[(i * 7) % WORDS.length]} ${WORDS[(i * 3) % WORDS.length]} ${i}`;
    const reply = await client.post("/tasks", { title, density: 1 });
    if (reply.status !== 200) throw new Error(`seeding failed: ${reply.status}`);
  }

  const context = await browser.newContext({ viewport: { width: 1400, height: 1000 } });
  const page = await context.newPage();
  await page.goto("http://127.0.0.1:5065/blank.html").catch(() => undefined);
  await page.goto("http://127.0.0.1:5065/login/");
  await page.getByLabel("Email").fill(email);
  await page.getByLabel("Password", { exact: true }).fill("warm-start-1");
  await page.getByRole("button", { name: "Log in", exact: true }).click();
  await page.waitForURL(/\/today\/?$/, { timeout: 60_000 }).catch(() => undefined);
  await page.goto("http://127.0.0.1:5065/tasks/");
  await page.getByRole("heading", { name: `Tasks (${TASKS})` }).waitFor({ timeout: 60_000 });

  // Each key event notes its time; a message posted from the next animation frame arrives once that
  // frame, which shows the keystroke, has been painted.
  await page.evaluate(() => {
    window.__keyFrames = [];
    const channel = new MessageChannel();
    const starts = [];
    channel.port1.onmessage = () => window.__keyFrames.push(performance.now() - starts.shift());
    document.addEventListener(
      "keydown",
      (event) => {
        starts.push(event.timeStamp);
        requestAnimationFrame(() => channel.port2.postMessage(0));
      },
      true,
    );
  });
  const search = page.getByRole("searchbox", { name: "Search tasks" });
  await search.click();
  for (const round of [0, 1, 2]) {
    await search.pressSequentially(QUERY, { delay: 120 });
    await page.getByText(/\d+ results/).waitFor();
    for (let i = 0; i < QUERY.length; i++) await search.press("Backspace", { delay: 60 });
    if (round === 2) await page.waitForTimeout(300);
  }
  const times = (await page.evaluate(() => window.__keyFrames)).sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  const p90 = times[Math.floor(times.length * 0.9)];
  console.log(`task list search with ${TASKS} tasks: ${times.length} keystrokes`);
  console.log(`key event to painted frame: median ${median.toFixed(1)} ms, p90 ${p90.toFixed(1)} ms, worst ${times.at(-1).toFixed(1)} ms`);
  console.log(`target: median under one frame (16.7 ms)${median < 16.7 ? " - met" : " - NOT met"}`);
  await context.close();
} finally {
  await browser.close();
  await web.stop();
  await service.stop();
}
