// The Today page with a big day in the real window (the program under Xvfb, WebKitGTK painting in
// software, the service stand-in on 127.0.0.1:5066 seeded through its routes). Prints:
//  1. key press to painted frame in the plain-text mode: real X key presses sent open-loop at a person's
//     pace (words with pauses, so that saves go out and their replies land while the user types; a
//     person does not wait for the frame), each timed from its press on the sender's clock to the painted
//     frame that shows it: the median, the 95th percentile and the worst key at 9 and at 2,000 tasks,
//     near the top of the day and on its last task, with and without Enter starting new task lines; the
//     longest main-thread task while typing (as the longest gap between frames), and the keys that waited
//     across a save's reply;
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
// BENCH_TASKS=1 also prints the page's timers and frame callbacks that ran 16 ms or more while typing.
// BENCH_KEYS=<n> counts n keys a typing run (80). Key presses need python3 and libXtst (xkeys.py).
// To take suspects out of the scrolling without a build: BENCH_SCROLL_CSS adds a style sheet to the timeline,
// BENCH_APP_ENV="NAME=value,..." adds variables to the program's environment (engine settings), and
// BENCH_PERF=<file> records the program's processes with perf while the wheel turns on the timeline.
import { execFileSync, spawn } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { loadavg } from "node:os";

import { callServiceInWindow, programOf, signUpInWindow, startApp, waitFor, webProcessOf } from "../../tests/e2e/native/harness.mjs";
import { startService } from "../../tests/e2e/support/service.mjs";

// Keys counted in each typing run (a 95th percentile of 40 keys is their third slowest).
const KEYS = Number(process.env.BENCH_KEYS ?? 80);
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

// The editor showing the day: at least `lines` lines (the runs that press Enter add some).
const editorShown = (lines) => `return (document.querySelectorAll(".cm-line").length > 3 &&
  parseInt(document.querySelector("[data-testid=task-text-status]")?.textContent ?? "", 10) >= ${lines}) || null`;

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
const nearTop = () => ({ text: "[] Task number 2 of the day", end: false, where: "near the top" });
const lastTask = (count) => ({ text: `[] Task number ${count - 1} of the day`, end: true, where: "on the day's last task" });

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

// A person's typing, planned before the first key and sent whatever the page does (open-loop): words of
// 4-7 letters, 90-180 ms between keys and 0.8-1.2 s between words, so that saves go out and their
// replies land while the user types. With `enter`, every second word goes on a new task line (Return,
// "[", "]", space, then the word). The first word warms up and is not counted.
const KEY_GAP = [90, 180];
const WORD_GAP = [800, 1200];
function typingPlan(keys, enter, seed) {
  let state = seed >>> 0;
  const random = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const between = ([low, high]) => low + random() * (high - low);
  const plan = [];
  let at = 0;
  let warmUp = 0;
  for (let word = 0; plan.length < keys + warmUp; word++) {
    const letters = Array.from({ length: 4 + Math.floor(random() * 4) }, () => String.fromCharCode(97 + Math.floor(random() * 26)));
    const sent =
      enter && word % 2 === 1
        ? [
            ["Return", "\n"],
            ["bracketleft", "["],
            ["bracketright", "]"],
            ["space", " "],
          ]
        : [];
    sent.push(...letters.map((letter) => [letter, letter]));
    for (const [name, char] of sent) {
      plan.push({ name, char, at });
      at += between(KEY_GAP);
    }
    at += between(WORD_GAP) - between(KEY_GAP);
    if (word === 0) warmUp = plan.length;
  }
  return { plan, warmUp };
}

// The day's task titles as the service holds them.
async function titlesOf(app) {
  const day = (await callServiceInWindow(app, "GET", "/tasks/day-sections?timezone=UTC")).body;
  const titles = [];
  const walk = (value) => {
    if (Array.isArray(value)) value.forEach(walk);
    else if (value && typeof value === "object") {
      if (typeof value.title === "string") titles.push(value.title);
      Object.values(value).forEach(walk);
    }
  };
  walk([day.today, day.tomorrow]);
  return titles;
}

// Types a person's keys at the end of the target line as real X key presses (XTEST, see xkeys.py), sent
// at their planned times whatever the page does. Answers, for each key, the time from its press (the
// sender's clock) to the end of the frame that drew it, and from its press to the page's keydown; whether
// a save's reply arrived while it waited (from its press to its painted frame) or shortly before its press
// (REPLY_SHADOW ms); for each reply, the longest gap between two frames within a second of its arrival;
// and the longest gap between two frames while the keys were typed (the longest task that held the page).
const REPLY_SHADOW = 300;
let plans = 0;
async function keyToFrame(app, lines, target, { enter = false } = {}) {
  await openText(app, lines);
  await app.execute(`${PAINTED}
    // The page's clock as the wall clock's (the sender stamps its presses with the latter).
    window.__epoch = (time) => performance.timeOrigin + time;
    window.__keys = [];
    window.__replies = [];
    window.__frames = [];
    window.__longTasks = [];
    document.addEventListener("keydown", (event) => {
      const seen = performance.now();
      window.__afterPaint((painted) => window.__keys.push([window.__epoch(seen), window.__epoch(painted)]));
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
            if (saving) window.__replies.push(window.__epoch(performance.now()));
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
      window.__frames.push(window.__epoch(time));
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);`);
  if (process.env.BENCH_TASKS) await app.execute(TASK_WATCH);
  await placeCaret(app, target);
  // The page's clock and the wall clock can drift apart; the difference is taken once, before the keys.
  const skew = await app.execute("return Date.now() - window.__epoch(performance.now())");
  const { plan, warmUp } = typingPlan(KEYS, enter, 7 + plans++);
  const sender = spawn("python3", [new URL("./xkeys.py", import.meta.url).pathname], {
    env: { ...process.env, DISPLAY: app.display },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const pressed = [];
  let buffered = "";
  sender.stdout.on("data", (chunk) => {
    buffered += chunk;
    const lines = buffered.split("\n");
    buffered = lines.pop();
    pressed.push(...lines.filter((line) => line && line !== "ready").map(Number));
  });
  let ready = false;
  sender.stdout.once("data", () => (ready = true));
  await waitFor(() => ready, { what: "the key sender", interval: 20 });
  pressed.length = 0;
  await app.execute("window.__keys = []; window.__frames = []; window.__replies = []; window.__longTasks = []");
  const started = performance.now() + 50;
  for (const key of plan) {
    const wait = started + key.at - performance.now();
    if (wait > 0) await sleep(wait);
    sender.stdin.write(`${key.name}\n`);
  }
  sender.stdin.end();
  await new Promise((resolve) => sender.once("exit", resolve));
  if (pressed.length !== plan.length) throw new Error(`the sender pressed ${pressed.length} of ${plan.length} keys`);
  // A key the page never took (or took twice) leaves the presses and the frames unpaired: the run is told
  // and left out rather than timed wrongly.
  const seen = await waitFor(() => app.execute("return window.__keys.length >= arguments[0] ? window.__keys.length : null", plan.length), {
    what: `the ${plan.length} keys' frames`,
    timeout: 120000,
    interval: 200,
  }).catch(() => app.execute("return window.__keys.length"));
  await app.execute("window.__watchFrames = false");
  if (seen !== plan.length) {
    console.log(
      `  (${lines} lines ${target.where}${enter ? " with Enter" : ""}: the page took ${seen} keydowns for ${plan.length} presses; the run is left out)`,
    );
    await sleep(3000);
    return { times: [NaN], toPage: [NaN], acrossReply: [false], replies: 0, replyGaps: [NaN], frameGap: NaN };
  }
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
  // Every key reached the service where it was typed (a key that changed nothing would time an idle frame).
  const [first, ...added] = plan
    .map((key) => key.char)
    .join("")
    .split("\n");
  const titles = await titlesOf(app);
  const title = target.text.slice(3);
  if (!titles.some((t) => t.startsWith(title) && t.endsWith(first))) throw new Error(`the keys did not reach "${title}"`);
  for (const line of added) if (!titles.includes(line.slice(3))) throw new Error(`the typed task "${line.slice(3)}" was not saved`);
  const keys = (await app.execute("return window.__keys")).map(([seen, painted]) => [seen + skew, painted + skew]);
  const counted = keys.map(([seen, painted], i) => ({ pressed: pressed[i], seen, painted })).slice(warmUp);
  const from = counted[0].pressed;
  const replies = (await app.execute("return window.__replies")).map((at) => at + skew).filter((at) => at >= from);
  const times = counted.map((key) => key.painted - key.pressed);
  const toPage = counted.map((key) => key.seen - key.pressed);
  const acrossReply = counted.map((key) => replies.some((at) => at > key.pressed - REPLY_SHADOW && at <= key.painted));
  const frames = (await app.execute("return window.__frames")).map((at) => at + skew).filter((at) => at >= from);
  const gaps = frames.slice(1).map((time, i) => [frames[i], time - frames[i]]);
  const frameGap = Math.max(...gaps.map(([, gap]) => gap));
  // For each reply, the longest frame gap that began within a second of its arrival.
  const replyGaps = replies.map((at) => Math.max(0, ...gaps.filter(([start, gap]) => start + gap > at && start < at + 1000).map(([, gap]) => gap)));
  if (process.env.BENCH_TASKS) {
    const long = await app.execute("return window.__longTasks");
    console.log(`  ${lines} lines ${target.where}${enter ? " with Enter" : ""}: ${long.length} tasks of 16 ms or more`);
    for (const task of long.sort((a, b) => b.ms - a.ms).slice(0, 12)) console.log(`    ${ms(task.ms)} ${task.what}`);
  }
  return { times, toPage, acrossReply, replies: replies.length, replyGaps, frameGap };
}

// BENCH_TASKS=1: every timer, frame callback and event listener of the page that runs 16 ms or more,
// with the start of its function's source and the stack that scheduled it (where the build keeps names).
const TASK_WATCH = `
  if (!window.__tasksWatched) {
    window.__tasksWatched = true;
    const record = (what, fn, since) => {
      const took = performance.now() - since;
      if (took >= 16) window.__longTasks?.push({ ms: took, what: what + " " + String(fn).slice(0, 160).replace(/\\s+/g, " ") });
    };
    const wrap = (what, fn) => {
      if (typeof fn !== "function") return fn;
      const from = (new Error().stack ?? "").split("\\n").slice(2, 5).join(" < ");
      return function (...args) {
        const since = performance.now();
        try {
          return fn.apply(this, args);
        } finally {
          record(what + " [" + from + "]", fn, since);
        }
      };
    };
    const setTimeoutBefore = window.setTimeout;
    window.setTimeout = (fn, ...rest) => setTimeoutBefore(wrap("timer", fn), ...rest);
    const frameBefore = window.requestAnimationFrame;
    window.requestAnimationFrame = (fn) => frameBefore(wrap("frame", fn));
    const listen = EventTarget.prototype.addEventListener;
    const wrapped = new WeakMap();
    EventTarget.prototype.addEventListener = function (type, fn, options) {
      if (typeof fn !== "function") return listen.call(this, type, fn, options);
      if (!wrapped.has(fn)) wrapped.set(fn, wrap("event " + type, fn));
      return listen.call(this, type, wrapped.get(fn), options);
    };
    const unlisten = EventTarget.prototype.removeEventListener;
    EventTarget.prototype.removeEventListener = function (type, fn, options) {
      return unlisten.call(this, type, wrapped.get(fn) ?? fn, options);
    };
  }`;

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
  await placeCaret(app, nearTop());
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
  // BENCH_ONLY=keys stops after the keys; BENCH_ONLY=views
  // measures only the switches and reloads; BENCH_ONLY=scroll only the wheel on the timeline.
  const only = process.env.BENCH_ONLY;
  const keys = !only || only === "keys";
  const views = !only || only === "views";
  const scroll = !only || only === "scroll";
  await signUpInWindow(app, "bench-small");
  await seed(app, 9, 5);
  // Each kind of typing on the 9-task day, then the same on the 2,000-task day.
  const kinds = [
    { target: nearTop, enter: false },
    { target: lastTask, enter: false },
    { target: nearTop, enter: true },
    { target: lastTask, enter: true },
  ];
  const typed = { 9: [], 2000: [] };
  if (keys) for (const kind of kinds) typed[9].push(await keyToFrame(app, 12, kind.target(9), { enter: kind.enter }));
  await signUpInWindow(app, "bench-large");
  await seed(app, 2000, 20);
  if (keys) for (const kind of kinds) typed[2000].push(await keyToFrame(app, 2003, kind.target(2000), { enter: kind.enter }));
  const loadAfterKeys = load();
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
  // The keys' figures (from the press to the painted frame that shows the key, and to the page's keydown),
  // then those of the keys that waited across a save's reply (or came right after one), the replies'
  // time to the next frame and the longest frame held while typing (the longest task on the page's
  // main thread, give or take a frame).
  const typing = (run) => {
    const across = run.times.filter((_, i) => run.acrossReply[i]);
    return (
      `median ${ms(median(run.times))}, p95 ${ms(quantile(run.times, 0.95))}, worst ${ms(Math.max(...run.times))} (${run.times.length} keys; ` +
      `press to keydown median ${ms(median(run.toPage))}, worst ${ms(Math.max(...run.toPage))}); longest main-thread task (frame gap) ${ms(run.frameGap)}; ` +
      `${run.replies} save replies, ${across.length} keys across one${across.length ? ` (median ${ms(median(across))}, worst ${ms(Math.max(...across))})` : ""}, ` +
      `frame gap within 1 s of a reply: worst ${ms(Math.max(0, ...run.replyGaps))}`
    );
  };
  if (keys) {
    console.log(
      "key press to painted frame, keys sent open-loop at a person's pace (goal at 2,000 tasks: median at most x1.50 of 9 tasks', p95 under 50 ms, none over 100 ms):",
    );
    for (const [i, kind] of kinds.entries()) {
      const small = typed[9][i];
      const large = typed[2000][i];
      const what = `${kind.target(2000).where}${kind.enter ? ", with Enter" : ""}`;
      const met = median(large.times) <= 1.5 * median(small.times) && quantile(large.times, 0.95) < 50 && Math.max(...large.times) <= 100;
      console.log(`  ${what}:`);
      console.log(`    9 tasks:     ${typing(small)}`);
      console.log(`    2,000 tasks: ${typing(large)}`);
      console.log(`    median x${(median(large.times) / median(small.times)).toFixed(2)} of 9 tasks; goal ${met ? "met" : "NOT met"}`);
    }
    console.log(`  load average ${loadAfterKeys} after the keys`);
  }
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
