// The Today page in Chromium against the service stand-in and the web export (web/out):
//  1. first render of "/today" with 300 tasks (today, tomorrow, overdue) against the same page with 10;
//  2. one keystroke in a 2,000-line plain-text checklist, from the key to the end of the frame that paints
//     the edit, at the median (the findings follow once the keys pause).
// Run inside a network namespace of its own (ports 5065/5066 are fixed):
//   node bench/web/today.bench.mjs     (needs tests/e2e/node_modules, web/out and service/node_modules)
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const e2e = path.join(here, "..", "..", "tests", "e2e");
const { chromium } = createRequire(path.join(e2e, "package.json"))("@playwright/test");
const { default: globalSetup } = await import(path.join(e2e, "support", "global-setup.mjs"));

const API = "http://127.0.0.1:5066/api/v1";
const ORIGIN = "http://127.0.0.1:5065";
const RUNS = 7;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function newUser(browser, tag) {
  const context = await browser.newContext({ baseURL: ORIGIN, viewport: { width: 1400, height: 1000 } });
  await context.addCookies([{ name: "larkspan-ui-locale", value: "en-US", url: ORIGIN }]);
  const page = await context.newPage();
  const csrf = async () => (await (await page.request.get(`${API}/auth/csrf`)).json()).csrf_token;
  const call = async (method, p, data) => {
    const res = await page.request.fetch(`${API}${p}`, { method, data, headers: { Origin: ORIGIN, "X-CSRF-Token": await csrf() } });
    if (!res.ok()) throw new Error(`${method} ${p}: ${res.status()} ${await res.text()}`);
    const text = await res.text();
    return text ? JSON.parse(text) : null;
  };
  await call("POST", "/auth/register", { email: `bench-${tag}-${Date.now()}@example.test`, password: "warm-start-1", display_name: "Bench" });
  await call("PATCH", "/settings/preferences", { today_entry_view_preference: "default" });
  return { context, page, call };
}

// Tasks per day through one batch each, with `steps` steps under every task.
async function seed(call, today, tomorrow, overdue, steps = 1) {
  const base = (await call("GET", "/tasks/day-sections?timezone=UTC")).server_snapshot_at;
  const operations = [];
  let t = 0;
  let s = 0;
  for (const [bucket, count] of [
    ["today", today],
    ["tomorrow", tomorrow],
  ]) {
    for (let i = 0; i < count; i++) {
      const ref = `tmp-task-${++t}`;
      operations.push({ type: "create_task", client_temp_id: ref, bucket, title: `${bucket} task ${i}`, is_completed: i % 5 === 0, scheduled_time: null });
      for (let k = 0; k < steps; k++) {
        operations.push({
          type: "create_step",
          client_temp_id: `tmp-step-${++s}`,
          task_ref: ref,
          parent_step_ref: null,
          title: `step ${k}`,
          is_completed: false,
        });
      }
    }
  }
  const reply = await call("POST", "/tasks/batch-tree-mutate", { base_snapshot_at: base, timezone: "UTC", operations });
  if (reply.status === "conflict") throw new Error("seed conflict");
  const yesterday = new Date(Date.now() - 36 * 3600 * 1000).toISOString();
  for (let i = 0; i < overdue; i++) {
    const task = await call("POST", "/tasks", { title: `overdue task ${i}` });
    await call("PATCH", `/tasks/${task.id}`, { scheduled_at: yesterday });
  }
}

// From navigation start to the frame in which the next-step card and today's rows in view are drawn (a
// long day draws only the rows near the view).
async function firstFullRender(page, rows) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await page.goto("about:blank");
    await page.goto("/today/?taskView=timeline");
    const at = await page.waitForFunction(
      (expected) =>
        document.querySelectorAll("[data-testid=timeline-row]").length >= Math.min(expected, 10) &&
        !document.querySelector("[data-testid=hero-skeleton]") &&
        document.querySelector("#hero-title")
          ? performance.now()
          : null,
      rows,
      { polling: "raf", timeout: 60000 },
    );
    times.push(await at.jsonValue());
    const api = await page.evaluate(() =>
      performance
        .getEntriesByType("resource")
        .filter((e) => e.name.includes("/api/v1/"))
        .map((e) => [new URL(e.name).pathname.replace("/api/v1", ""), Math.round(e.startTime), Math.round(e.responseEnd)]),
    );
    if (process.env.BENCH_VERBOSE) console.log(rows, Math.round(times.at(-1)), JSON.stringify(api));
  }
  return median(times);
}

// Per typed key, read from a Chromium trace of the renderer's main thread: the tasks from the one that
// handles the key to the first frame after it that paints (the edit, the page's render and the
// diagnostics are all in it). `busy` adds up how long those tasks ran; `painted` also counts the idle
// wait for that frame's turn, which depends on where the key fell between two display refreshes.
// Tracing adds its own cost, so both figures err on the slow side.
function keyToPaintedFrame(events) {
  const threads = events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const count = (t) => events.reduce((n, e) => n + (e.pid === t.pid && e.tid === t.tid && e.name === "EventDispatch" ? 1 : 0), 0);
  const main = threads.sort((a, b) => count(b) - count(a))[0];
  const own = events.filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === "X");
  const sorted = own.filter((e) => e.name === "ThreadControllerImpl::RunTask").sort((a, b) => a.ts - b.ts || b.dur - a.dur);
  const tasks = [];
  for (const task of sorted) if (!tasks.length || task.ts >= tasks.at(-1).ts + tasks.at(-1).dur) tasks.push(task);
  const inside = (task, names) => own.some((e) => names.includes(e.name) && e.ts >= task.ts && e.ts < task.ts + task.dur);
  const keyTasks = tasks.filter((task) =>
    own.some((e) => e.name === "EventDispatch" && e.args?.data?.type === "keydown" && e.ts >= task.ts && e.ts < task.ts + task.dur),
  );
  const busy = [];
  const painted = [];
  for (const key of keyTasks) {
    const frame = tasks.find((task) => task.ts >= key.ts && inside(task, ["Paint", "PrePaint"]));
    if (!frame || keyTasks.some((other) => other.ts > key.ts && other.ts < frame.ts)) continue;
    busy.push(tasks.filter((task) => task.ts >= key.ts && task.ts <= frame.ts).reduce((sum, task) => sum + task.dur, 0) / 1000);
    painted.push((frame.ts + frame.dur - key.ts) / 1000);
  }
  return { busy, painted };
}

async function keystrokes(browser, page, count) {
  await page.goto("/today/?taskView=text");
  await page.waitForSelector(".cm-content", { timeout: 60000 });
  await page.evaluate(() => {
    window.__keyTimes = [];
    const channel = new MessageChannel();
    let started = 0;
    // After a key the browser runs its frames first: the next ordinary task comes after the frame that
    // draws the edit and, when the edit starts an animation (the caret's blink), after the one after it.
    channel.port1.onmessage = () => window.__keyTimes.push(performance.now() - started);
    document.addEventListener(
      "keydown",
      () => {
        started = performance.now();
        channel.port2.postMessage(0);
      },
      true,
    );
  });
  await page.locator(".cm-line").nth(3).click();
  for (let i = 0; i < 40; i++) await page.keyboard.press("ArrowDown");
  await page.keyboard.press("End");
  await browser.startTracing(page, { categories: ["devtools.timeline", "toplevel"] });
  for (let i = 0; i < count; i++) {
    await page.keyboard.type(i % 2 ? "b" : "a");
    await page.waitForTimeout(30);
  }
  const { busy, painted } = keyToPaintedFrame(JSON.parse((await browser.stopTracing()).toString()).traceEvents);
  const lines = await page.locator("[data-testid=task-text-status]").innerText();
  const nextTask = (await page.evaluate(() => window.__keyTimes)).slice(5);
  return {
    busy: median(busy.slice(5)),
    worst: Math.max(...busy.slice(5)),
    keys: busy.length - 5,
    painted: median(painted.slice(5)),
    nextTask: median(nextTask),
    status: lines.split("\n")[0],
  };
}

const stop = await globalSetup();
const browser = await chromium.launch({ executablePath: process.env.LARKSPAN_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
try {
  const small = await newUser(browser, "small");
  await seed(small.call, 6, 2, 2);
  const large = await newUser(browser, "large");
  await seed(large.call, 180, 70, 50);
  const smallMs = await firstFullRender(small.page, 6);
  const largeMs = await firstFullRender(large.page, 180);
  console.log(
    `/today first render, median of ${RUNS}: 10 tasks ${smallMs.toFixed(1)} ms, 300 tasks ${largeMs.toFixed(1)} ms, ratio ${(largeMs / smallMs).toFixed(2)} (target at most 1.50)`,
  );

  const text = await newUser(browser, "text");
  // 400 tasks with four steps each, plus the two headers and the blank line: 2,003 lines.
  await seed(text.call, 250, 150, 0, 4);
  const keys = await keystrokes(browser, text.page, 60);
  console.log(
    `keystroke in a ${keys.status}: handled and painted in ${keys.busy.toFixed(2)} ms of work at the median of ${keys.keys}, ` +
      `worst ${keys.worst.toFixed(2)} ms (traced; target under 16.7 ms, one frame at 60 Hz)`,
  );
  console.log(
    `  shown, not judged: with the wait for the frame's turn ${keys.painted.toFixed(2)} ms; ` +
      `to the next ordinary task ${keys.nextTask.toFixed(2)} ms (it also waits for the frame after)`,
  );
} finally {
  await browser.close();
  await stop();
}
