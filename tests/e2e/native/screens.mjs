// Screenshots of the interface's pages in the real window, for a developer to look at: each page at
// 1400x1000 and 375x667, in en-US and zh-CN, scrolled through, with seeded data from the service
// stand-in. Images go to build/screens/ (or the folder given as the first argument).
//
//   /work/bin/isolated node tests/e2e/native/screens.mjs [out-dir] [--only=name,name] [--locales=en-US,zh-CN]
//
// It needs the ci build (build/ci/larkspan) and the free port 5066 (run it inside `isolated`).
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join, resolve } from "node:path";

import { startService } from "../support/service.mjs";
import { callServiceInWindow, settleOnQuietPage, signUpInWindow, startApp, waitFor } from "./harness.mjs";

const args = process.argv.slice(2);
const option = (name) => args.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3);
const OUT = resolve(args.find((a) => !a.startsWith("--")) ?? join(import.meta.dirname, "../../../build/screens"));
const ONLY = option("only")?.split(",") ?? null;
const LOCALES = option("locales")?.split(",") ?? ["en-US", "zh-CN"];
const SIZES = [
  [1400, 1000],
  [375, 667],
];
// Screens of one page taken while scrolling down it, at most.
const MAX_SCROLLS = 6;

mkdirSync(OUT, { recursive: true });

const service = await startService({ port: 5066 });
const app = await startApp();
const x = (...a) => execFileSync("xdotool", a, { env: { ...process.env, DISPLAY: app.display } }).toString();
const [windowId] = x("search", "--onlyvisible", "--name", ".").trim().split("\n");

async function resize(width, height) {
  x("windowsize", "--sync", windowId, String(width), String(height));
  await waitFor(() => app.execute(`return (window.innerWidth === arguments[0] && window.innerHeight === arguments[1]) || null`, width, height), {
    what: `the page at ${width}x${height}`,
    timeout: 10000,
  }).catch(async () => {
    const inner = await app.execute(`return [window.innerWidth, window.innerHeight]`);
    console.warn(`window asked for ${width}x${height}, page has ${inner.join("x")}`);
  });
}

// The language the pages are shown in; a page may open in the one before and switch once it has read
// the account's choice.
let shownLocale = null;

// The page has drawn what it loads: in its language, fonts in, nothing marked busy, no spinner, two
// frames later.
async function settled() {
  await waitFor(
    () =>
      app.execute(
        `return (!arguments[0] || document.documentElement.lang === arguments[0]) && document.readyState === "complete" && document.fonts.status === "loaded" &&
        !document.querySelector("[aria-busy=true], .animate-spin") && document.body.innerText.trim().length > 0 || null`,
        shownLocale,
      ),
    { what: "the page to settle", timeout: 30000 },
  ).catch(() => console.warn("  (the page did not settle: shooting anyway)"));
  await app.executeAsync(`const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
}

function shoot(name) {
  const file = join(OUT, `${name}.png`);
  execFileSync("import", ["-display", app.display, "-window", windowId, file]);
  return file;
}

// The element that scrolls the page: the document, or else the tallest scrolling element.
const SCROLLER = `const candidates = [document.scrollingElement, ...document.querySelectorAll("main, main *, body > div, body > div *")];
  const scrolls = (el) => el && el.scrollHeight - el.clientHeight > 4 && (el === document.scrollingElement || /(auto|scroll)/.test(getComputedStyle(el).overflowY));
  const el = candidates.filter(scrolls).sort((a, b) => b.clientHeight - a.clientHeight)[0] ?? null;`;

async function shootScrolled(name) {
  shoot(`${name}-0`);
  for (let i = 1; i < MAX_SCROLLS; i += 1) {
    const moved = await app.execute(`${SCROLLER}
      if (!el) return false;
      const before = el.scrollTop;
      el.scrollTop = before + el.clientHeight * 0.85;
      return el.scrollTop > before;`);
    if (!moved) return;
    await settled();
    shoot(`${name}-${i}`);
  }
}

// Things the page shows that do not come from the catalogs show up as raw keys ("Page.section.key").
async function rawKeys() {
  return app.execute(`return [...new Set((document.body.innerText.match(/\\b[A-Z][A-Za-z]+(\\.[a-zA-Z0-9_]+){2,}\\b/g) ?? []))]`);
}

// Controls that stick out of the viewport sideways, and text cut by its own box.
async function layoutFindings() {
  return app.execute(`const found = [];
    const w = window.innerWidth;
    for (const el of document.querySelectorAll("button, a, input, select, textarea, [role=tab], h1, h2, h3, p, span, label")) {
      const r = el.getBoundingClientRect();
      // (Texts for screen readers only are 1 px boxes on purpose.)
      if (r.width <= 1 || r.height <= 1 || getComputedStyle(el).visibility === "hidden") continue;
      const text = (el.innerText || el.value || el.getAttribute("aria-label") || "").trim().slice(0, 40);
      if (r.right > w + 1 || r.left < -1) found.push("off screen sideways: <" + el.tagName.toLowerCase() + "> " + text + " [" + Math.round(r.left) + ".." + Math.round(r.right) + "]");
      else if (el.scrollWidth > el.clientWidth + 2 && getComputedStyle(el).overflowX === "hidden" && getComputedStyle(el).textOverflow !== "ellipsis" && el.children.length === 0)
        found.push("clipped: <" + el.tagName.toLowerCase() + "> " + text);
    }
    if (document.scrollingElement.scrollWidth > w + 1) found.unshift("the page scrolls sideways: " + document.scrollingElement.scrollWidth + " > " + w);
    return [...new Set(found)].slice(0, 30);`);
}

async function open(url) {
  await app.navigate(url);
  await waitFor(async () => (await app.url()).startsWith(url.split("?")[0]) || null, { what: url, timeout: 30000 }).catch(() => undefined);
  await settled();
}

async function inLocale(locale) {
  shownLocale = locale;
  await callServiceInWindow(app, "PATCH", "/settings/preferences", { ui_locale: locale, content_locale: locale });
  await app.execute(`document.cookie = "larkspan-ui-locale=" + arguments[0] + "; path=/; max-age=86400"`, locale);
}

// Opens the chat panel from the inbox's AI button, as a keyboard press does.
async function openChat() {
  await open("app://localhost/inbox/");
  await waitFor(() => app.execute(`return [...document.querySelectorAll("#aiFabDesktop, #aiFabMobile")].some((b) => b.getClientRects().length > 0) || null`), {
    what: "the AI button",
  });
  await app.execute(`const fab = [...document.querySelectorAll("#aiFabDesktop, #aiFabMobile")].find((b) => b.getClientRects().length > 0);
    fab.focus(); fab.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));`);
  await waitFor(() => app.execute(`const p = document.querySelector("[data-testid=quick-chat-panel]"); return (p && p.getClientRects().length > 0) || null`), {
    what: "the chat panel",
  });
  await settled();
}

const report = [];
try {
  // Signed out first: the registration page.
  const seeded = {};
  const pages = [
    ["register", async () => open("app://localhost/register/"), { signedOut: true }],
    ["today-timeline", async () => open("app://localhost/today/?taskView=timeline")],
    ["today-text", async () => open("app://localhost/today/?taskView=text")],
    ["task", async () => open(`app://localhost/task/${seeded.taskId}?from=tasks`)],
    ["inbox", async () => open("app://localhost/inbox/")],
    ["settings", async () => open("app://localhost/settings/")],
    ["local-runtime", async () => open("app://localhost/settings/local-runtime/")],
    ["chat", openChat],
    [
      "focus",
      async () => open(`app://localhost/focus/?task=${seeded.taskId}&step=${seeded.stepId}&entry=today-task&stepTitle=${encodeURIComponent(seeded.stepTitle)}`),
    ],
    ["journeys", async () => open("app://localhost/inbox/?tab=journeys")],
    ["journey", async () => open(`app://localhost/journeys/${seeded.journeyId}`)],
  ].filter(([name]) => !ONLY || ONLY.includes(name));

  for (const [name, go] of pages.filter(([, , how]) => how?.signedOut)) {
    for (const locale of LOCALES) {
      await app.execute(`document.cookie = "larkspan-ui-locale=" + arguments[0] + "; path=/; max-age=86400"`, locale);
      shownLocale = locale;
      for (const [w, h] of SIZES) {
        await resize(w, h);
        await go();
        const base = `${name}-${locale}-${w}x${h}`;
        await shootScrolled(base);
        report.push({ shot: base, raw: await rawKeys(), layout: await layoutFindings() });
      }
    }
  }

  await settleOnQuietPage(app);
  await signUpInWindow(app, "screens");
  const made = await callServiceInWindow(app, "POST", "/tasks/decompose", { title: "Prepare the quarterly report for the board meeting", density: 1 });
  seeded.taskId = made.body?.task?.id;
  const firstStep = made.body?.task?.steps?.[0];
  seeded.stepId = firstStep?.id;
  seeded.stepTitle = firstStep?.title ?? "Step";
  for (const title of ["Call the bank about the mortgage renewal", "Buy stamps", "买菜：鸡蛋、牛奶、面包和一些水果"])
    await callServiceInWindow(app, "POST", "/tasks", { title });
  const journey = (await callServiceInWindow(app, "POST", "/journeys", { title: "Window garden", category: "life", generate_initial_stage: true })).body;
  seeded.journeyId = journey?.id;
  console.log("seeded", JSON.stringify(seeded));

  for (const locale of LOCALES) {
    await inLocale(locale);
    for (const [w, h] of SIZES) {
      await resize(w, h);
      for (const [name, go, how] of pages) {
        if (how?.signedOut) continue;
        const base = `${name}-${locale}-${w}x${h}`;
        try {
          await go();
          await shootScrolled(base);
          report.push({ shot: base, raw: await rawKeys(), layout: await layoutFindings() });
        } catch (error) {
          report.push({ shot: base, error: error.message });
        }
      }
    }
  }
} finally {
  for (const entry of report) {
    const notes = [...(entry.raw ?? []).map((k) => `raw key ${k}`), ...(entry.layout ?? []), ...(entry.error ? [`failed: ${entry.error}`] : [])];
    console.log(`${entry.shot}${notes.length ? `\n  ${notes.join("\n  ")}` : ""}`);
  }
  console.log(`screens in ${OUT}`);
  await app.stop();
  await service.stop();
}
