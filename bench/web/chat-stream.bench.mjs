// A streamed reply of 20,000 characters in 2,000 events, rendered by the real chat panel in Chromium.
// Prints the frame rate while the reply streams (worst one-second window and longest frame) and the time
// from "[DONE]" until the whole text is on screen. Targets: at least 30 frames per second, within 100 ms.
// Run: node bench/web/chat-stream.bench.mjs   (needs web/node_modules, tests/e2e/node_modules, Chromium)
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { buildChatHarness } from "../../tests/e2e/support/chat-bundle.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const { chromium } = await import(path.join(here, "..", "..", "tests", "e2e", "node_modules", "playwright", "index.mjs"));

const EVENTS = 2000;
const CHARS = 20_000;
const EVENT_GAP_MS = 2;

// Markdown-like text: words, bold, list lines and line breaks, cut into equal pieces.
function replyText() {
  const words = ["next", "step", "**small**", "focus", "ten", "minutes", "start", "the", "draft", "then", "review", "`notes`"];
  let text = "";
  for (let i = 0; text.length < CHARS; i += 1) {
    text += words[i % words.length];
    text += i % 17 === 16 ? "\n" : i % 53 === 52 ? "\n- " : " ";
  }
  const end = " END-OF-REPLY";
  return text.slice(0, CHARS - end.length) + end;
}
const text = replyText();
const pieces = Array.from({ length: EVENTS }, (_, i) => text.slice((i * CHARS) / EVENTS, ((i + 1) * CHARS) / EVENTS));

let doneAt = 0;
let bundle = "";
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://x");
  const json = (body, status = 200) => {
    res.writeHead(status, { "Content-Type": "application/json" });
    res.end(JSON.stringify(body));
  };
  if (url.pathname === "/") {
    res.writeHead(200, { "Content-Type": "text/html" });
    return res.end(
      '<!doctype html><html><head><meta charset="utf-8"></head><body><div id="root"></div><script type="module" src="/bundle.js"></script></body></html>',
    );
  }
  if (url.pathname === "/bundle.js") {
    res.writeHead(200, { "Content-Type": "text/javascript" });
    return res.end(bundle);
  }
  if (url.pathname === "/api/v1/chat/history") return json({ chat_id: "bench", messages: [], has_more: false });
  if (url.pathname === "/api/v1/settings/personalization") return json({ setup_completed: true });
  if (url.pathname === "/api/v1/chat/turns" && req.method === "POST") {
    req.resume();
    return json({ turn_id: "bench-turn", user_message_id: "u1", assistant_message_id: "a1", status: "queued" }, 201);
  }
  if (url.pathname === "/api/v1/chat/turns/bench-turn/events") {
    res.writeHead(200, { "Content-Type": "text/event-stream" });
    let seq = 0;
    const frame = (type, data) => {
      seq += 1;
      res.write(`id: ${seq}\ndata: ${JSON.stringify({ type, seq, data })}\n\n`);
    };
    frame("status", { phase: "response" });
    let i = 0;
    const timer = setInterval(() => {
      if (i < EVENTS) {
        frame("chunk", { content: pieces[i], chunk_index: i });
        i += 1;
        return;
      }
      clearInterval(timer);
      frame("final", { answer: text });
      doneAt = Date.now();
      res.end("data: [DONE]\n\n");
    }, EVENT_GAP_MS);
    return;
  }
  json({ detail: "not_found" }, 404);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;
bundle = await buildChatHarness(origin);

const browser = await chromium.launch({ executablePath: process.env.LARKSPAN_CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox", "--disable-gpu"] });
try {
  const page = await browser.newPage({ viewport: { width: 1400, height: 1000 } });
  await page.goto(origin);
  const box = page.getByRole("textbox", { name: "Message" });
  await box.waitFor();
  await page.evaluate((chars) => {
    window.__frames = [];
    const tick = (t) => {
      window.__frames.push(t);
      window.__frameLoop = requestAnimationFrame(tick);
    };
    window.__frameLoop = requestAnimationFrame(tick);
    window.__shownAt = 0;
    window.__firstChunkAt = 0;
    new MutationObserver(() => {
      const live = document.querySelector("[data-testid=live-reply]");
      if (!window.__firstChunkAt && live && live.textContent.length > 20) window.__firstChunkAt = performance.now();
      const messages = document.querySelectorAll("[data-testid=chat-message][data-role=assistant]");
      const last = messages[messages.length - 1];
      if (!window.__shownAt && last && last.textContent.includes("END-OF-REPLY")) window.__shownAt = Date.now();
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
  });
  // The main thread's own work, to tell the page's cost from a busy machine's scheduling.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const before = await metrics();
  await box.fill("Stream a long reply");
  await box.press("Enter");
  await page
    .waitForFunction(() => window.__shownAt > 0, null, { timeout: 120_000 })
    .catch(async (error) => {
      console.error(
        await page.evaluate(() => [
          document.querySelector("[data-testid=live-reply]")?.textContent.length,
          document.querySelectorAll("[data-testid=chat-message]").length,
        ]),
      );
      throw error;
    });
  const after = await metrics();
  const { frames, firstChunkAt, shownAt, timeOrigin } = await page.evaluate(() => {
    cancelAnimationFrame(window.__frameLoop);
    return { frames: window.__frames, firstChunkAt: window.__firstChunkAt, shownAt: window.__shownAt, timeOrigin: performance.timeOrigin };
  });
  // The frames from the first drawn piece of the reply to "[DONE]".
  const end = doneAt - timeOrigin;
  const streaming = frames.filter((t) => t >= firstChunkAt && t <= end);
  let worstFps = Infinity;
  for (const start of streaming) {
    if (start + 1000 > end) break;
    worstFps = Math.min(worstFps, streaming.filter((t) => t >= start && t < start + 1000).length);
  }
  let longest = 0;
  const slow = [];
  for (let i = 1; i < streaming.length; i += 1) {
    const gap = streaming[i] - streaming[i - 1];
    longest = Math.max(longest, gap);
    if (gap > 50) slow.push(`${gap.toFixed(0)} ms at ${((streaming[i] - firstChunkAt) / 1000).toFixed(2)} s`);
  }
  const seconds = (end - firstChunkAt) / 1000;
  console.log(`chat stream: ${EVENTS} events, ${CHARS} characters, one event every ${EVENT_GAP_MS} ms`);
  console.log(
    `  streaming: ${seconds.toFixed(2)} s, ${(streaming.length / seconds).toFixed(1)} fps on average, worst one-second window ${worstFps === Infinity ? "n/a" : worstFps} fps, longest frame ${longest.toFixed(1)} ms (target >= 30 fps)`,
  );
  const busy = (name) => ((after[name] - before[name]) * 1000).toFixed(0);
  const wall = (after.Timestamp - before.Timestamp) * 1000;
  console.log(
    `  main thread over ${(wall / 1000).toFixed(2)} s: tasks ${busy("TaskDuration")} ms (${((100 * (after.TaskDuration - before.TaskDuration) * 1000) / wall).toFixed(0)}%), script ${busy("ScriptDuration")} ms, layout ${busy("LayoutDuration")} ms, style ${busy("RecalcStyleDuration")} ms`,
  );
  if (slow.length) console.log(`  frames over 50 ms: ${slow.join(", ")}`);
  console.log(`  whole text on screen ${shownAt - doneAt} ms after [DONE] (target <= 100 ms)`);
} finally {
  await browser.close();
  server.close();
}
