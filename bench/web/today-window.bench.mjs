// The Today page with a big day in the real window (the program under Xvfb, WebKitGTK painting in
// software, the service stand-in on 127.0.0.1:5066 seeded through its routes). Prints:
//  1. key press to painted frame in the plain-text mode, real X key presses typed in words with pauses
//     so that saves go out and their replies land while the user types: the median, the 95th percentile
//     and the worst key at 9 and at 2,000 tasks (near the top of the day, and at its end, where the parse
//     of the text after a key has the most lines above it), the keys that waited across a reply, each
//     reply's time to the next frame and the longest frame held while typing;
//  2. switching from the plain-text mode to the timeline until its rows are painted;
//  3. a reload of Today until the timeline's rows are painted;
//  4. the web process's CPU over 10 s with the caret idle in the editor, right after the last key and
//     once the caret has been left alone for longer than the blink time-out;
//  5. scrolling the timeline of the day by the mouse wheel (X wheel clicks on the window): the time
//     between the page's frames while it scrolls, and from each wheel event to the painted frame after it;
//     the CPU of the program's threads by kind and of the X server per notch; then the same on a static
//     page as tall (the engine's floor in this window, on this machine at this moment), and the ratios.
// It prints figures; it is not a test. Run inside a network namespace of its own (port 5066 is fixed):
//   node bench/web/today-window.bench.mjs    (needs build/ci/larkspan, service/node_modules)
// LARKSPAN_BINARY=<path> measures another build of the program (an older one, to compare with).
// BENCH_MARKS=1 also prints the page's own timing marks (parse, diff, React commits) per key.
// To take suspects out of the scrolling without a build: BENCH_SCROLL_CSS adds a style sheet to the timeline,
// BENCH_APP_ENV="NAME=value,..." adds variables to the program's environment (engine settings), and
// BENCH_PERF=<file> records the program's processes with perf while the wheel turns on the timeline.
import { execFileSync, spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { loadavg } from "node:os";

import { callServiceInWindow, programOf, signUpInWindow, startApp, waitFor, webProcessOf } from "../../tests/e2e/native/harness.mjs";
import { startService } from "../../tests/e2e/support/service.mjs";

// A 95th percentile of 40 keys is their third slowest; 100 keys give it a steadier reading.
const KEYS = 100;
const WARM_UP = 10;
const RUNS = 5;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const median = (values) => quantile(values, 0.5);
const ms = (value) => `${value.toFixed(1)} ms`;

// The day ends at midnight in the page's zone (UTC, as seeded): the service then answers a save made on
// the day before as a conflict, which the typing waits for in vain. A day seeded that little before
// midnight is seeded after it instead.
async function dayThatLasts(minutes) {
  const now = Date.now();
  const left = 86_400_000 - (now % 86_400_000);
  if (left > minutes * 60_000) return;
  console.log(`  (the day ends in ${Math.ceil(left / 1000)} s, before the measures on it would: they start after midnight)`);
  await sleep(left + 5000);
}

// `count` tasks for today, one batch; the plain text then has count + 3 lines (two headers and a blank line).
// The measures on them take up to `minutes`.
async function seed(app, count, minutes) {
  await dayThatLasts(minutes);
  // A draft the page kept for the tab belongs to the previous account.
  await app.execute("window.sessionStorage.clear()");
  const base = (await callServiceInWindow(app, "GET", "/tasks/day-sections?timezone=UTC")).body.server_snapshot_at;
  const operations = Array.from({ length: count }, (_, i) => ({
    type: "create_task",
    client_temp_id: `tmp-task-${i}`,
    bucket: "today",
    title: `Task number ${i} of the day`,
    is_completed: i % 5 === 0,
    scheduled_time: null,
  }));
  const reply = await callServiceInWindow(app, "POST", "/tasks/batch-tree-mutate", { base_snapshot_at: base, timezone: "UTC", operations });
  if (reply.status !== 200 || reply.body?.status === "conflict") throw new Error(`seeding answered ${reply.status}`);
  const prefs = await callServiceInWindow(app, "PATCH", "/settings/preferences", {
    ui_locale: "en-US",
    content_locale: "en-US",
    today_entry_view_preference: "default",
  });
  if (prefs.status !== 200) throw new Error(`preferences answered ${prefs.status}`);
  await app.execute(`document.cookie = "larkspan-ui-locale=en-US; path=/; max-age=86400"`);
}

// After a frame's rendering update (requestAnimationFrame callbacks, style, layout, paint) the engine
// runs ordinary tasks again: a timer set from the frame's callback runs once that frame is painted.
// The callback gets the time the frame started (its requestAnimationFrame callbacks) and the time it was
// painted. Not a MessageChannel: this engine carries every port message through its network process, and
// one a frame and one a wheel event cost the page about 20 ms of CPU a notch, measured as the page's own.
const PAINTED = `
  window.__afterPaint = (callback) => requestAnimationFrame(() => {
    const started = performance.now();
    setTimeout(() => callback(performance.now(), started), 0);
  });`;

const editorShown = (lines) => `return (document.querySelectorAll(".cm-line").length > 3 &&
  document.querySelector("[data-testid=task-text-status]")?.textContent.startsWith("${lines} ")) || null`;

async function openText(app, lines) {
  await app.navigate("app://localhost/today/?taskView=text");
  try {
    await waitFor(() => app.execute(editorShown(lines)), { what: `the editor with ${lines} lines`, timeout: 120000 });
  } catch (error) {
    const status = await app.execute(`return document.querySelector("[data-testid=task-text-status]")?.textContent ?? document.body.innerText.slice(0, 400)`);
    throw new Error(`${error.message}; the page shows: ${status}`);
  }
}

// The lines typed on: near the top of the day, and its last task.
const NEAR_TOP = { text: "[] Task number 2 of the day", end: false };
const LAST_TASK = { text: "[] Task number 1999 of the day", end: true };

// Finds the editor's line that starts with `target.text` as `line` (undefined while it is not drawn, and
// the editor is then scrolled to the end of the day that holds it).
const findLine = (target) => `
  const line = [...document.querySelectorAll(".cm-line")].find((l) => l.textContent.startsWith(${JSON.stringify(target.text)}));
  if (!line) document.querySelector(".cm-scroller").scrollTop = ${target.end ? "1e9" : "0"};`;

// Puts the caret at the end of the target line in the focused editor. The editor can set a caret of its
// own as it takes the focus, so the caret is placed with the focus in and found still there a moment later.
async function placeCaret(app, target) {
  await waitFor(
    () =>
      app.execute(`${findLine(target)}
        if (!line) return null;
        document.querySelector(".cm-content").focus();
        const selection = window.getSelection();
        if (selection.isCollapsed && selection.focusNode && line.contains(selection.focusNode)) {
          const rest = document.createRange();
          rest.setStart(selection.focusNode, selection.focusOffset);
          rest.setEnd(line, line.childNodes.length);
          if (rest.toString() === "") return true;
        }
        const range = document.createRange(); range.selectNodeContents(line); range.collapse(false);
        selection.removeAllRanges(); selection.addRange(range);
        return null;`),
    { what: `the caret at the end of "${target.text}"`, interval: 100 },
  );
}

// Words of WORD keys, as a user types them: a key once the previous one's frame is painted and a short
// gap after it, then a pause longer than the save's debounce (varied, so that a save's reply lands now in
// the pause, now while the next word is typed).
const WORD = 5;
const KEY_GAP = 60;
const WORD_PAUSES = [800, 950, 1100, 850, 1000];

// Types KEYS keys at the end of the target line as real X key presses on the window, in words with pauses
// between them, so that saves go out and their replies land while the user types. Answers, for each
// key, the time from its event to the end of the frame that drew it and whether a save's reply arrived
// while it waited (from its press to its painted frame) or shortly before its press (REPLY_SHADOW ms);
// for each reply, the longest gap between two frames within a second of its arrival (the frames its
// handling held up); and the longest gap between two frames while the keys were typed.
const REPLY_SHADOW = 300;
async function keyToFrame(app, lines, target = NEAR_TOP) {
  await openText(app, lines);
  await app.execute(`${PAINTED}
    window.__keys = [];
    window.__split = [];
    window.__replies = [];
    window.__frames = [];
    document.addEventListener("keydown", (event) => {
      const pressed = event.timeStamp > 0 && event.timeStamp <= performance.now() ? event.timeStamp : performance.now();
      window.__afterPaint((painted, frame) => {
        window.__keys.push([pressed, painted]);
        window.__split.push([frame - pressed, painted - frame]);
      });
    }, true);
    // A save's reply arrives when its fetch answers (before its body is read).
    if (!window.__fetchWatched) {
      window.__fetchWatched = true;
      const fetchBefore = window.fetch;
      // The day's requests (sent, answered, status or failure), told when the typing is not saved in time.
      window.__dayLog = [];
      window.fetch = (...args) => {
        const url = String(args[0]?.url ?? args[0]);
        const saving = url.includes("/tasks/batch-tree-mutate");
        const entry = saving || url.includes("/tasks/day-sections") ? { what: saving ? "save" : "load", sent: Math.round(performance.now()) } : null;
        if (entry) window.__dayLog.push(entry);
        return fetchBefore(...args).then(
          (response) => {
            if (saving) window.__replies.push(performance.now());
            if (entry) Object.assign(entry, { answered: Math.round(performance.now()), status: response.status });
            return response;
          },
          (error) => {
            if (entry) Object.assign(entry, { answered: Math.round(performance.now()), failed: String(error?.name ?? error) });
            throw error;
          },
        );
      };
    }
    // Every frame's start while the keys are typed: a long gap is a frame held up by a long task.
    window.__watchFrames = true;
    const tick = (time) => {
      if (!window.__watchFrames) return;
      window.__frames.push(time);
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  await placeCaret(app, target);
  const x = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.display } });
  const typed = [];
  for (let i = 0; i < KEYS + WARM_UP; i++) {
    if (i === WARM_UP) await app.execute("window.__larkspanMarks = {}; window.__frames = []; window.__replies = []");
    const key = "abcde"[i % WORD];
    typed.push(key);
    x("key", key);
    await waitFor(() => app.execute("return window.__keys.length > arguments[0] || null", i), { interval: 5, what: "the key's frame", timeout: 60000 });
    await sleep(i % WORD === WORD - 1 ? WORD_PAUSES[Math.floor(i / WORD) % WORD_PAUSES.length] : KEY_GAP);
  }
  await app.execute("window.__watchFrames = false");
  // The typing is saved before the next measure starts.
  try {
    await waitFor(async () => /^(Saved|Synced)$/.test(await app.execute(`return document.querySelector("[data-testid=sync-badge]")?.textContent`)), {
      what: "the typing saved",
      timeout: 60000,
    });
  } catch (error) {
    const shown = await app.execute(`return {
      now: Math.round(performance.now()),
      badge: document.querySelector("[data-testid=sync-badge]")?.textContent,
      notices: [...document.querySelectorAll("[role=alert], [role=status]")].map((n) => n.textContent).join(" | ").slice(0, 600),
      requests: window.__dayLog,
    }`);
    throw new Error(`${error.message}; the page shows: ${JSON.stringify(shown)}`);
  }
  // Keys that changed nothing would time an idle frame.
  const line = await app.execute(`${findLine(target)} return line?.textContent ?? ""`);
  if (!line.endsWith(typed.join(""))) throw new Error(`the keys did not reach the text: the line reads "${line}"`);
  const keys = (await app.execute("return window.__keys")).slice(WARM_UP);
  const replies = await app.execute("return window.__replies");
  const times = keys.map(([pressed, painted]) => painted - pressed);
  const acrossReply = keys.map(([pressed, painted]) => replies.some((at) => at > pressed - REPLY_SHADOW && at <= painted));
  const frames = await app.execute("return window.__frames");
  const gaps = frames.slice(1).map((time, i) => [frames[i], time - frames[i]]);
  const frameGap = Math.max(...gaps.map(([, gap]) => gap));
  // For each reply, the longest frame gap that began within a second of its arrival.
  const replyGaps = replies.map((at) => Math.max(0, ...gaps.filter(([start, gap]) => start + gap > at && start < at + 1000).map(([, gap]) => gap)));
  if (process.env.BENCH_MARKS) {
    // Where a key's time goes: before its frame starts (the key's own scripts, React's render and commit,
    // and the wait for the frame), and the frame itself (the editor's measuring, style, layout, paint);
    // then the page's own marks, in a build that has them.
    const idleCallbacks = await app.execute("return typeof window.requestIdleCallback");
    console.log(`  (the engine's requestIdleCallback: ${idleCallbacks})`);
    const split = (await app.execute("return window.__split")).slice(WARM_UP);
    console.log(`  ${lines} lines, median per key: to the frame's start ${ms(median(split.map((s) => s[0])))}, frame ${ms(median(split.map((s) => s[1])))}`);
    const marks = (await app.execute("return window.__larkspanMarks ?? {}")) ?? {};
    for (const [name, values] of Object.entries(marks)) {
      console.log(`    ${name}: median ${ms(median(values))}, p95 ${ms(quantile(values, 0.95))}, worst ${ms(Math.max(...values))}, ${values.length} times`);
    }
  }
  return { times, acrossReply, replies: replies.length, replyGaps, frameGap };
}

// From the press of the back button of the plain-text mode to the painted frame with timeline rows.
async function switchToTimeline(app, lines) {
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    await openText(app, lines);
    await sleep(500);
    await app.execute(`${PAINTED}
      window.__switched = null;
      const started = performance.now();
      const watch = () => document.querySelector("[data-testid=timeline-row]")
        ? window.__afterPaint((painted) => (window.__switched = painted - started))
        : requestAnimationFrame(watch);
      requestAnimationFrame(watch);
      [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === "Back to timeline" || b.getAttribute("aria-label") === "Back to timeline").click();`);
    times.push(await waitFor(() => app.execute("return window.__switched"), { what: "the timeline rows", timeout: 120000, interval: 20 }));
  }
  return times;
}

// From the start of a navigation to Today's timeline to the first look that finds its rows (looks are
// 10 ms apart plus the driver's round trip).
async function reloadToRows(app) {
  const times = [];
  for (let run = 0; run < RUNS; run++) {
    await app.navigate("app://localhost/manifest.webmanifest");
    await app.navigate("app://localhost/today/?taskView=timeline");
    times.push(
      await waitFor(() => app.execute(`return document.querySelector("[data-testid=timeline-row]") ? performance.now() : null`), {
        what: "the timeline rows after a reload",
        timeout: 120000,
        interval: 10,
      }),
    );
  }
  return times;
}

// Wheel clicks, as a mouse wheel turned steadily sends them: one notch every WHEEL_GAP ms.
const NOTCHES = 60;
const WHEEL_GAP = 20;

// Scrolls Today's timeline (or, with `floor`, a static page of the same height) down by NOTCHES wheel
// notches from the top, then back up, RUNS times; answers the gaps between frames while the wheel turns,
// the times from each wheel event to the end of the frame painted after it, each frame's rendering update,
// and the CPU the program's threads spent meanwhile.
async function wheelScroll(app, { floor = false } = {}) {
  await app.navigate("app://localhost/today/?taskView=timeline");
  await waitFor(() => app.execute(`return document.querySelectorAll("[data-testid=timeline-row]").length > 5 || null`), {
    what: "the timeline rows",
    timeout: 120000,
  });
  if (floor) {
    // The engine's own floor: the same window scrolling a static page as tall as the day (no script, no
    // sticky or fixed parts, plain rows with a border and round corners, no gap between the rows for the
    // pointer to fall into), in place of the timeline.
    await app.execute(`
      const rows = Array.from({ length: 2000 }, (_, i) =>
        '<li data-testid="timeline-row" style="padding:6px 0"><div style="height:40px;border:1px solid #ddd;border-radius:16px;padding:8px 16px;font:600 15px sans-serif">Task number ' + i + ' of the day</div></li>').join("");
      document.open();
      document.write('<!doctype html><html><body style="margin:0;background:#fff7ea"><ol style="max-width:760px;margin:24px auto;list-style:none">' + rows + '</ol></body></html>');
      document.close();`);
    await waitFor(() => app.execute(`return document.querySelectorAll("[data-testid=timeline-row]").length === 2000 || null`), { what: "the static rows" });
  }
  await sleep(1000);
  if (process.env.BENCH_SCROLL_CSS && !floor) {
    await app.execute(
      "const style = document.createElement('style'); style.textContent = arguments[0]; document.head.append(style);",
      process.env.BENCH_SCROLL_CSS,
    );
  }
  await app.execute(`${PAINTED}
    window.__wheels = [];
    window.__frames = [];
    window.__rendering = [];
    window.__counting = false;
    const tick = (time) => {
      if (window.__counting) {
        window.__frames.push(time);
        // The frame's own rendering update (style, layout, paint), from its callbacks to the first task after it.
        window.__afterPaint((painted, started) => window.__rendering.push(painted - started));
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    addEventListener("wheel", (event) => {
      window.__wheelEvents = (window.__wheelEvents ?? 0) + 1;
      window.__lastWheel = performance.now();
      window.__firstWheel ??= window.__lastWheel;
      const turned = event.timeStamp > 0 && event.timeStamp <= performance.now() ? event.timeStamp : performance.now();
      window.__afterPaint((painted) => window.__wheels.push(painted - turned));
    }, { passive: true, capture: true });`);
  const x = (...args) =>
    execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.display } })
      .toString()
      .trim();
  const active = x("getactivewindow");
  // The pointer goes onto the timeline's rows (the window's middle can be the margin beside them), and
  // the page must have seen it there before the wheel turns.
  const spot = await app.execute(`
    const list = document.querySelector("[data-testid=timeline-row]").closest("ol").getBoundingClientRect();
    const x = Math.round(list.left + list.width / 2), y = Math.round(innerHeight * 0.7);
    window.__pointer = null;
    addEventListener("mousemove", (event) => (window.__pointer = [event.clientX, event.clientY]), { passive: true });
    return { x, y, onRows: Boolean(document.elementFromPoint(x, y)?.closest("[data-testid=timeline-row]")) };`);
  if (!spot.onRows) throw new Error(`no timeline row under the pointer's spot (${spot.x}, ${spot.y})`);
  x("mousemove", "--window", active, String(spot.x - 1), String(spot.y));
  x("mousemove", "--window", active, String(spot.x), String(spot.y));
  const seenAt = await waitFor(() => app.execute("return window.__pointer"), { what: "the page to see the pointer" });
  const onRow = await app.execute(`return Boolean(document.elementFromPoint(...arguments)?.closest("[data-testid=timeline-row]"))`, ...seenAt);
  if (!onRow) throw new Error(`the page sees the pointer at ${seenAt}, not on a timeline row`);
  const perf =
    process.env.BENCH_PERF && !floor
      ? spawn("perf", ["record", "-q", "-F", "499", "-o", process.env.BENCH_PERF, "-p", `${programOf(app).pid},${webProcessOf(app)}`], { stdio: "ignore" })
      : null;
  const drawing = [programOf(app).pid, webProcessOf(app), xServerOf(app)];
  const cpuBefore = threadCpu(drawing);
  const stolenBefore = stolenSeconds();
  const gaps = [];
  const wheels = [];
  const rendering = [];
  for (let run = 0; run < RUNS; run++) {
    for (const button of ["5", "4"]) {
      await app.execute(
        "window.__frames = []; window.__wheels = []; window.__rendering = []; window.__wheelEvents = 0; window.__firstWheel = null; window.__counting = true;",
      );
      const before = await app.execute("return scrollY");
      x("click", "--repeat", String(NOTCHES), "--delay", String(WHEEL_GAP), button);
      // A busy page takes the wheel's events late (and the engine merges those that wait): the pass ends
      // once every notch has reached the page and the page has then stood still for half a second (a
      // stand-still seen while the events still waited ended a pass early, as if the wheel had not scrolled).
      await waitFor(() => app.execute("return window.__wheelEvents >= arguments[0] || null", NOTCHES), {
        what: `the ${NOTCHES} wheel events`,
        timeout: 120000,
        interval: 100,
      });
      let last = NaN;
      for (;;) {
        await sleep(500);
        const now = await app.execute("return scrollY");
        if (now === last) break;
        last = now;
      }
      const after = await app.execute("window.__counting = false; return scrollY");
      if (Math.abs(after - before) < 200) {
        const seen = await app.execute("return window.__wheelEvents");
        const under = await app.execute(
          "const e = document.elementFromPoint(arguments[0], arguments[1]); return `${e?.tagName}.${e?.className}`.slice(0, 120) + ` (scrolling element ${document.scrollingElement?.tagName})`",
          spot.x,
          spot.y,
        );
        throw new Error(
          `the wheel did not scroll the page (${before} -> ${after}, ${seen} wheel events; under the pointer ${under}; window ${active} "${x("getwindowname", active)}", pointer ${x("getmouselocation")}, ${x("getwindowgeometry", active)})`,
        );
      }
      // Frames while the wheel's events arrive (the page standing still afterwards would count idle frames).
      const { frames, first, last: end } = await app.execute("return { frames: window.__frames, first: window.__firstWheel, last: window.__lastWheel }");
      for (let i = 1; i < frames.length; i++) if (frames[i - 1] >= first && frames[i - 1] <= end) gaps.push(frames[i] - frames[i - 1]);
      wheels.push(...(await app.execute("return window.__wheels")));
      rendering.push(...(await app.execute("return window.__rendering")));
    }
  }
  const cpu = threadCpu(drawing, cpuBefore);
  const stolen = stolenSeconds() - stolenBefore;
  if (perf) {
    const ended = new Promise((resolve) => perf.once("exit", resolve));
    perf.kill("SIGINT");
    await ended;
  }
  return { gaps, wheels, rendering, cpu, stolen };
}

// The window's X server (its lock file names it): it copies every frame the program paints to the screen.
function xServerOf(app) {
  return Number(readFileSync(`/tmp/.X${app.display.slice(1)}-lock`, "utf8").trim());
}

// CPU seconds of the given processes' threads by kind (the UI process, the web process's main thread, its
// compositor, the software GL's threads, ..., the X server), less those in `before`.
function threadCpu(pids, before = {}) {
  const kinds = {};
  for (const [n, pid] of pids.entries()) {
    let tasks = [];
    try {
      tasks = readdirSync(`/proc/${pid}/task`);
    } catch {
      continue;
    }
    for (const tid of tasks) {
      try {
        const comm = readFileSync(`/proc/${pid}/task/${tid}/comm`, "utf8").trim();
        const kind = n === 0 ? "ui process" : n === 2 ? "X server" : tid === String(pid) ? "web main" : comm.replace(/[-\d]+$/, "");
        kinds[kind] = (kinds[kind] ?? 0) + cpuSeconds(`${pid}/task/${tid}`);
      } catch {
        // a thread that ended meanwhile
      }
    }
  }
  for (const [kind, value] of Object.entries(before)) kinds[kind] = (kinds[kind] ?? 0) - value;
  return kinds;
}

// CPU time the machine's host took from this machine (all cores), in seconds: a frame held up meanwhile
// was not held up by the engine.
function stolenSeconds() {
  const fields = readFileSync("/proc/stat", "utf8").split("\n")[0].trim().split(/\s+/);
  return Number(fields[8] ?? 0) / 100;
}

function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

async function idleCpu(app, lines) {
  await openText(app, lines);
  await placeCaret(app, NEAR_TOP);
  await app.type(".cm-content", "\uE010"); // End: a key, as the user's last one
  const focus = await app.execute(`return { page: document.hasFocus(), editor: Boolean(document.querySelector(".cm-editor.cm-focused")) }`);
  if (!focus.page || !focus.editor) console.log(`  (the caret is not shown: page focus ${focus.page}, editor focus ${focus.editor})`);
  const pid = webProcessOf(app);
  if (pid === null) throw new Error("no web process");
  const window = async () => {
    const before = cpuSeconds(pid);
    await sleep(10000);
    return (cpuSeconds(pid) - before) / 10;
  };
  await sleep(1000); // the save after the key, if any
  const first = await window();
  await sleep(2000);
  const later = await window();
  return { first, later };
}

const service = await startService({ port: 5066 });
// Compositing on, as users have it (the window tests turn it off): the engine then draws every frame of an
// animation, the caret's blink included, on its compositing thread, in software.
const extraEnv = Object.fromEntries(
  (process.env.BENCH_APP_ENV ?? "")
    .split(",")
    .filter(Boolean)
    .map((pair) => [pair.slice(0, pair.indexOf("=")), pair.slice(pair.indexOf("=") + 1)]),
);
const app = await startApp({ windowManager: true, env: { WEBKIT_DISABLE_COMPOSITING_MODE: null, ...extraEnv } });
const load = () =>
  loadavg()
    .map((value) => value.toFixed(1))
    .join(" ");
try {
  // BENCH_ONLY=keys stops after the keys (with BENCH_MARKS, for the breakdown alone); BENCH_ONLY=views
  // measures only the switches and reloads; BENCH_ONLY=scroll only the wheel on the timeline.
  const only = process.env.BENCH_ONLY;
  const keys = !only || only === "keys";
  const views = !only || only === "views";
  const scroll = !only || only === "scroll";
  await signUpInWindow(app, "bench-small");
  await seed(app, 9, 5);
  const noKeys = { times: [NaN], acrossReply: [false], replies: 0, replyGaps: [NaN], frameGap: NaN };
  const small = keys ? await keyToFrame(app, 12) : noKeys;
  await signUpInWindow(app, "bench-large");
  await seed(app, 2000, 20);
  const large = keys ? await keyToFrame(app, 2003) : noKeys;
  const atEnd = keys ? await keyToFrame(app, 2003, LAST_TASK) : noKeys;
  const switches = views ? await switchToTimeline(app, 2003) : [NaN];
  const reloads = views ? await reloadToRows(app) : [NaN];
  const idle = views ? await idleCpu(app, 2003) : { first: NaN, later: NaN };
  const loadBefore = load();
  const none = { gaps: [NaN], wheels: [NaN], rendering: [NaN], cpu: {}, stolen: NaN };
  const wheel = scroll ? await wheelScroll(app) : none;
  const loadBetween = load();
  const floor = scroll ? await wheelScroll(app, { floor: true }) : none;
  const loadAfter = load();
  const each = (values) => values.map((v) => v.toFixed(0)).join(", ");
  const smallMedian = median(small.times);
  // The keys' figures, then those of the keys that waited across a save's reply (or came right after one),
  // the replies' time to the next frame and the longest frame held while typing.
  const typing = (run) => {
    const across = run.times.filter((_, i) => run.acrossReply[i]);
    return (
      `median ${ms(median(run.times))}, p95 ${ms(quantile(run.times, 0.95))}, worst ${ms(Math.max(...run.times))} (${run.times.length} keys, ` +
      `${run.replies} save replies landed); ${across.length} keys across a reply: ${across.length ? `median ${ms(median(across))}, worst ${ms(Math.max(...across))}` : "none"}; ` +
      `longest frame gap within 1 s of a reply: median ${ms(median(run.replyGaps))}, worst ${ms(Math.max(...run.replyGaps))}; ` +
      `longest frame gap while typing ${ms(run.frameGap)}`
    );
  };
  console.log(`key to painted frame, 9 tasks (12 lines):       ${typing(small)}`);
  console.log(
    `key to painted frame, 2,000 tasks (2,003 lines): ${typing(large)}; ` +
      `median x${(median(large.times) / smallMedian).toFixed(2)} of 9 tasks (target at most x1.50, p95 at most 50 ms)`,
  );
  console.log(`  the same on the day's last task:  ${typing(atEnd)}; median x${(median(atEnd.times) / smallMedian).toFixed(2)} of 9 tasks`);
  console.log(`  load average ${load()} after the keys`);
  console.log(
    `plain text -> timeline rows painted: median ${ms(median(switches))}, worst ${ms(Math.max(...switches))} of ${RUNS} (target at most 1000 ms; ${each(switches)})`,
  );
  console.log(
    `reload -> timeline rows: median ${ms(median(reloads))}, worst ${ms(Math.max(...reloads))} of ${RUNS} (target at most 2000 ms; ${each(reloads)})`,
  );
  console.log(
    `web process CPU, caret idle in the editor: ${idle.first.toFixed(3)} core over the first 10 s, ` +
      `${idle.later.toFixed(3)} core over 13-23 s (target at most 0.1)`,
  );
  const notches = NOTCHES * 2 * RUNS;
  const cpu = (kinds) => {
    const total = Object.values(kinds).reduce((sum, seconds) => sum + seconds, 0);
    const parts = Object.entries(kinds)
      .filter(([, seconds]) => seconds * 1000 >= notches * 0.5)
      .sort((a, b) => b[1] - a[1])
      .map(([kind, seconds]) => `${kind} ${((seconds * 1000) / notches).toFixed(1)}`);
    return `${((total * 1000) / notches).toFixed(1)} ms CPU a notch (${parts.join(", ")})`;
  };
  // A frame held up this long leaves every wheel event behind it waiting; the 95th percentile then
  // says more about these than about the page.
  const stalls = (gaps) => {
    const long = gaps.filter((gap) => gap >= 150);
    return `${long.length} frames held up 150 ms or more${long.length ? ` (longest ${ms(Math.max(...long))})` : ""}`;
  };
  const scrolled = (what, result) =>
    `${what}: frames ${ms(median(result.gaps))} apart (median; p95 ${ms(quantile(result.gaps, 0.95))}), wheel to painted frame median ` +
    `${ms(median(result.wheels))}, p95 ${ms(quantile(result.wheels, 0.95))}; rendering update median ${ms(median(result.rendering))}; ` +
    `${stalls(result.gaps)}; ${result.stolen.toFixed(1)} s stolen by the host; ` +
    cpu(result.cpu);
  console.log(
    `timeline scrolled by the wheel, 2,000 tasks: frames ${ms(median(wheel.gaps))} apart (median; p95 ${ms(quantile(wheel.gaps, 0.95))}; ` +
      `target at most 33 ms), wheel to painted frame median ${ms(median(wheel.wheels))}, p95 ${ms(quantile(wheel.wheels, 0.95))} ` +
      `(target at most 50 ms; ${wheel.wheels.length} wheel events, ${RUNS} runs down and up; load average ${loadBefore} before, ${loadBetween} after)`,
  );
  console.log(`  ${scrolled("the timeline", wheel)}`);
  console.log(`  ${scrolled(`the engine's floor, a static page as tall (load average ${loadAfter} after)`, floor)}`);
  console.log(
    `  timeline / floor: frames apart x${(median(wheel.gaps) / median(floor.gaps)).toFixed(2)}, ` +
      `wheel to frame p95 x${(quantile(wheel.wheels, 0.95) / quantile(floor.wheels, 0.95)).toFixed(2)}`,
  );
} finally {
  await app.stop();
  await service.stop();
}
