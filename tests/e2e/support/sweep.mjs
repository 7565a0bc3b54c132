// The press sweep's machinery: the routes of the export, a new user's data plus one item of each kind,
// the controls a page shows, which of them send a write when pressed once (found by pressing them and
// watching the requests), and the three ways a write is pressed again: a double-click, two Enters 50 ms
// apart, and a second press while the first one's reply is held. Nothing here names a control: what the
// page shows is what gets pressed.
import fs from "node:fs";
import path from "node:path";
import { expect } from "@playwright/test";
import { holdReplies } from "./overlap.mjs";
import { repoRoot } from "./service.mjs";
import { callService, registerFresh } from "./signed-in.mjs";

const SERVICE = "http://127.0.0.1:5066/";
const PASSWORD = "warm-start-1";
// The desktop's double-click time, as the interface counts it: a deliberate second press waits it out.
export const DOUBLE_PRESS_MS = 400;
// Two Enters of the sweep: a quick double key press.
const ENTER_GAP_MS = 50;
// How long a second request is given to arrive while the first reply is held.
const SECOND_REQUEST_MS = 1500;
// A page is settled once no request has been in flight for this long.
const QUIET_MS = 250;
const SETTLE_LIMIT_MS = 5_000;
// A page whose controls have not shown and held still by then is taken as it is.
const OPEN_LIMIT_MS = 15_000;
// A request open this long is a long-lived one (a poll held by the service), not an answer to wait for.
const LONG_LIVED_MS = 2_000;
// The probing of one page stops here; the controls not reached are named in the test's output.
const PROBE_BUDGET_MS = 240_000;
// Each page's controls are dealt to this many tests by their place on the page (a stable index), so the
// shards share a page's work and each test stays well within its time limit.
export const PARTS = 8;
// A press that opens more controls (a menu, a dialog, an editor) has those pressed too, up to this many.
const MAX_OPENED = 14;
// The text typed into the empty fields of a form before its submit control is pressed.
const TYPED = "Sweep note";
// The cookie a page keeps its language in.
const LOCALE_COOKIE = "larkspan-ui-locale";

// Every page of the export: its folders holding an index.html; a dynamic segment's placeholder folder
// stands for one of the seeded items.
export function exportRoutes(outDir = process.env.LARKSPAN_WEB_OUT ?? path.join(repoRoot, "web", "out")) {
  const routes = [];
  const walk = (dir, rel) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      if (!entry.isDirectory() || entry.name.startsWith("_next") || entry.name === "_not-found" || entry.name === "404") continue;
      const sub = path.join(dir, entry.name);
      const route = `${rel}/${entry.name}`;
      if (fs.existsSync(path.join(sub, "index.html"))) routes.push(route);
      walk(sub, route);
    }
  };
  if (fs.existsSync(path.join(outDir, "index.html"))) routes.push("/");
  walk(outDir, "");
  return routes.sort();
}

// A placeholder segment (the export's stand-in for an id) filled with a seeded item of its kind.
export function routeFor(route, items) {
  return route.replace(/\/([^/]+)\/__larkspan__$/, (_, kind) => {
    const id = { task: items.taskId, journeys: items.journeyId, companion: items.companionId }[kind];
    return `/${kind}/${id ?? "missing"}`;
  });
}

// How a page is reached, as its user would reach it: onboarding is for a user who has not finished it
// (and is a page of steps), the focus page needs a round under way, the local runtime acts through the
// shell's bridge. Every other page is for a user who has finished onboarding.
export function reachOf(route) {
  if (route === "/onboarding") return { onboarded: false, focusRound: false, steps: true };
  if (route.startsWith("/focus")) return { onboarded: true, focusRound: true };
  if (route.startsWith("/settings/local-runtime")) return { onboarded: true, focusRound: false, bridge: true };
  return { onboarded: true, focusRound: false };
}

// The states in which a page shows controls that a new user's data does not bring up: each is swept as a
// page of its own. Today shows the next-step card (with its snooze) to a user whose entry view is that
// card, where a new user gets the starter card; the focus page shows Resume for a paused round only.
export function statesOf(route) {
  if (route === "/today") return [{ name: "" }, { name: "next-step card", prefs: { today_entry_view_preference: "default" } }];
  if (route.startsWith("/focus")) return [{ name: "" }, { name: "paused round", pauseRound: true }];
  return [{ name: "" }];
}

// A new user, signed in in `page`'s context, with one item of each kind the pages show, as `reachOf`
// says the page needs, in the page's `state` (statesOf).
export async function seedUser(page, { onboarded = true, focusRound = false } = {}, state = {}) {
  const email = await registerFresh(page, "sweep");
  if (state.prefs) {
    const reply = await callService(page, "PATCH", "/settings/preferences", state.prefs);
    expect(reply.status, "seeding the preferences").toBeLessThan(300);
  }
  const user = { email, onboarded, focusRound: focusRound || Boolean(state.pauseRound), pauseRound: Boolean(state.pauseRound) };
  return { ...user, items: await seedItems(page, user) };
}

// One more item of each kind for the signed-in user (a case's own items, as a new user would have them).
export async function seedItems(page, { email, onboarded = true, focusRound = false, pauseRound = false }) {
  await keepSignedIn(page, email);
  const post = async (apiPath, body) => {
    const reply = await callService(page, "POST", apiPath, body);
    expect(reply.status, `seeding ${apiPath}`).toBeLessThan(300);
    return reply.data;
  };
  if (onboarded) await post("/onboarding/complete", {});
  const task = await post("/tasks", { title: "Water the plants", density: 2 });
  await post(`/tasks/${task.id}/steps`, { title: "Fill the can", min_density: 0 });
  await post("/tasks", { title: "Call the plumber", must_do_today: true });
  await post("/inbox", { content: "Ask about the spare key", category: "pending", source: "text" });
  await post("/inbox", { content: "Book the dentist", category: "task", source: "text" });
  const journey = await post("/journeys", { title: "Thesis", category: "learning", generate_initial_stage: true });
  const session = await post("/companion/sessions", { mode: "record_only", source_page: "standalone" });
  await post(`/companion/sessions/${session.id}/events`, { event_type: "note", source: "system", content: "Outline first", payload_json: null });
  await post(`/companion/sessions/${session.id}/end`, {});
  await post("/devices/pair", {
    name: "Desk",
    platform: "linux",
    device_family: "linux",
    client_version: "0.0.10",
    device_fingerprint: `fp-${email}-${Date.now()}-${Math.random()}`,
    device_fingerprint_version: "v1",
    metadata: {},
  });
  await post("/focus/distractions", { content: "Check the mail" }).catch(() => undefined);
  // A new round sets the one before it aside.
  if (focusRound) {
    const round = await post("/focus/sessions", { task_id: task.id });
    if (pauseRound) await post(`/focus/sessions/${round.id}/pause`, {});
  }
  return { taskId: task.id, journeyId: journey.id, companionId: session.id };
}

// Signs the user in again when a press ended the session (a Log out found by the sweep), and puts back
// the language the user was seeded with: a press that changed it (a language menu found by the sweep)
// would otherwise rename every control pressed after it, which then never shows again by its name.
export async function keepSignedIn(page, email) {
  const me = await afterNavigation(page, () => callService(page, "GET", "/auth/me"));
  if (me.status !== 200) {
    const reply = await afterNavigation(page, () => callService(page, "POST", "/auth/login", { identifier: email, password: PASSWORD }));
    expect(reply.status, "signing in again").toBe(200);
  }
  const prefs = await afterNavigation(page, () => callService(page, "GET", "/settings/preferences"));
  if (prefs.status !== 200) return;
  const now = { ui_locale: prefs.data?.ui_locale, content_locale: prefs.data?.content_locale };
  const seeded = seededLanguage.get(email);
  if (!seeded) {
    seededLanguage.set(email, now);
    return;
  }
  if (now.ui_locale === seeded.ui_locale && now.content_locale === seeded.content_locale) return;
  const reply = await afterNavigation(page, () => callService(page, "PATCH", "/settings/preferences", seeded));
  expect(reply.status, "putting the language back").toBeLessThan(300);
  await page.context().clearCookies({ name: LOCALE_COOKIE });
}

// Each user's language as it was seeded, by address.
const seededLanguage = new Map();

// A call into the page, asked again once a navigation the press started has landed (a control may go
// back in the history, or on to another page, some time after its reply).
async function afterNavigation(page, call) {
  for (let attempt = 0; ; attempt++) {
    try {
      return await call();
    } catch (error) {
      if (attempt >= 4 || !/context was destroyed|navigat/i.test(String(error))) throw error;
      await page.waitForLoadState("load").catch(() => undefined);
    }
  }
}

const evaluate = (page, fn, arg) => afterNavigation(page, () => page.evaluate(fn, arg));

// What the service keeps for the user, in counts and digests a press can change.
export async function stored(page) {
  return evaluate(
    page,
    async (base) => {
      const get = async (p) => {
        const res = await fetch(base + "api/v1" + p, { credentials: "include", cache: "no-store" });
        return res.ok ? res.json() : null;
      };
      const [tasks, inbox, journeys, unread, devices, prefs, persona, account, history, focus, distractions, energy] = await Promise.all([
        get("/tasks?limit=500"),
        get("/inbox?limit=500"),
        get("/journeys"),
        get("/notifications/unread-count"),
        get("/devices"),
        get("/settings/preferences"),
        get("/settings/personalization"),
        get("/settings/account"),
        get("/chat/history"),
        get("/focus/sessions/active"),
        get("/focus/distractions"),
        get("/energy/mode"),
      ]);
      const list = (v, ...keys) => {
        if (Array.isArray(v)) return v;
        for (const k of keys) if (v && Array.isArray(v[k])) return v[k];
        return [];
      };
      const taskList = list(tasks, "items", "tasks");
      const journeyList = list(journeys, "items", "journeys");
      return {
        tasks: taskList.length,
        steps: taskList.reduce((n, t) => n + (Array.isArray(t.steps) ? t.steps.length : 0), 0),
        inbox: list(inbox, "items").length,
        journeys: journeyList.length,
        stages: journeyList.reduce((n, j) => n + (Array.isArray(j.stages) ? j.stages.length : 0), 0),
        unread: unread?.unread_count ?? null,
        devices: list(devices, "items", "devices").length,
        chat: list(history, "messages").length,
        distractions: list(distractions, "items", "distractions").length,
        focus: JSON.stringify(focus?.session?.status ?? focus?.status ?? null),
        settings: JSON.stringify([prefs, persona, account, energy]),
      };
    },
    SERVICE,
  );
}

// How a press changed what is stored: the counts it moved and the settings it touched.
export function storedChange(before, after) {
  const change = {};
  for (const key of Object.keys(after)) {
    if (typeof after[key] === "number") {
      if (after[key] !== before[key]) change[key] = after[key] - before[key];
    } else if (after[key] !== before[key]) change[key] = "changed";
  }
  return change;
}

// The writes a page sends (any method but GET, HEAD and OPTIONS, to the service), as "METHOD /path".
export function watchWrites(page) {
  const writes = [];
  const inFlight = new Map();
  let lastActivity = Date.now();
  page.on("request", (request) => {
    const method = request.method();
    if (!["GET", "HEAD", "OPTIONS"].includes(method) && request.url().startsWith(SERVICE)) {
      writes.push(`${method} ${new URL(request.url()).pathname.replace(/^\/api\/v1/, "")}`);
    }
    // A stream stays open for the page's life: it is no request under way.
    if (["eventsource", "websocket"].includes(request.resourceType()) || /\/stream(\?|$)/.test(request.url())) return;
    inFlight.set(request, Date.now());
    lastActivity = Date.now();
  });
  const done = (request) => {
    if (inFlight.delete(request)) lastActivity = Date.now();
  };
  page.on("requestfinished", done);
  page.on("requestfailed", done);
  return {
    writes,
    // A write the bridge's test double was asked for.
    native: (name) => {
      writes.push(name);
      lastActivity = Date.now();
    },
    mark: () => writes.length,
    since: (at) => writes.slice(at),
    // Resolves once no request has been under way for QUIET_MS.
    async settled() {
      const limit = Date.now() + SETTLE_LIMIT_MS;
      while (Date.now() < limit) {
        const open = [...inFlight.values()].filter((since) => Date.now() - since < LONG_LIVED_MS).length;
        if (open === 0 && Date.now() - lastActivity >= QUIET_MS) return;
        await page.waitForTimeout(50);
      }
    },
  };
}

// The controls a page shows, each with a key that names it (its role, its label, and its place among
// controls of the same name), in document order. Hidden, disabled and covered controls, and links that
// leave the interface, are left out. With `index`, that control is marked for a locator, and the empty
// fields of its form for typing.
function pick(index) {
  const selector = [
    "button",
    '[role="button"]',
    '[role="menuitem"]',
    '[role="menuitemcheckbox"]',
    '[role="menuitemradio"]',
    '[role="option"]',
    '[role="tab"]',
    '[role="switch"]',
    '[role="checkbox"]',
    '[role="radio"]',
    'input[type="checkbox"]',
    'input[type="radio"]',
    'input[type="submit"]',
    "a[href]",
  ].join(",");
  const seen = new Map();
  const keys = [];
  for (const el of document.querySelectorAll(selector)) {
    el.removeAttribute("data-sweep");
    if (el.closest('[aria-hidden="true"], [inert], nextjs-portal')) continue;
    // A form's submit waits for its fields: it is listed when typing into its empty fields is all it lacks.
    const form = el.closest("form");
    const fillable = form
      ? [...form.querySelectorAll('input:not([type]), input[type="text"], input[type="search"], input[type="email"], input[type="password"], textarea')].filter(
          (field) => field.value === "" && !field.disabled && !field.readOnly,
        )
      : [];
    if (el.disabled && !(el.type === "submit" && fillable.length > 0)) continue;
    if (el.tagName === "A" && (el.target === "_blank" || !/^(\/|http:\/\/127\.0\.0\.1:5065)/.test(el.getAttribute("href") ?? ""))) continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
    const role = el.getAttribute("role") ?? (el.tagName === "INPUT" ? `input:${el.type}` : el.tagName.toLowerCase());
    const name = (el.getAttribute("aria-label") || el.textContent || el.getAttribute("title") || el.value || "").replace(/\s+/g, " ").trim().slice(0, 60);
    // Times and counts in a label differ between users: a control is known by its words and its place.
    const base = `${role} "${name.replace(/\d+/g, "9")}"`;
    const n = (seen.get(base) ?? 0) + 1;
    seen.set(base, n);
    if (keys.length === index) {
      el.setAttribute("data-sweep", "target");
      fillable.forEach((field, i) => field.setAttribute("data-sweep-fill", String(i)));
    }
    keys.push(n > 1 ? `${base} #${n}` : base);
  }
  return keys;
}

const controlsOf = (page) => evaluate(page, pick, -1);

// Marks the control `key` of the page for a locator, with text typed into its form's empty fields;
// null when the page does not show it.
async function mark(page, key) {
  const index = (await controlsOf(page)).indexOf(key);
  if (index < 0) return null;
  await evaluate(page, pick, index);
  // What the control stands in: a page that moves on (the next question of a survey) may keep the element
  // and give it to another choice, which is no press of this control again.
  await page.evaluate(contextOfTarget).catch(() => undefined);
  // Each field by its own mark: a field that has been filled no longer counts among the marked ones.
  const fields = await page.locator("[data-sweep-fill]").count();
  for (let i = 0; i < fields; i++) {
    const field = page.locator(`[data-sweep-fill="${i}"]`);
    // An address or a password where the form asks for one, so that its own checks let it send.
    const type = await field.getAttribute("type", { timeout: 5000 }).catch(() => null);
    const text = type === "email" ? `sweep-${Date.now()}-${i}@example.com` : type === "password" ? PASSWORD : TYPED;
    await field.fill(text, { timeout: 5000 }).catch(() => undefined);
  }
  await page.evaluate(() => document.querySelectorAll("[data-sweep-fill]").forEach((el) => el.removeAttribute("data-sweep-fill"))).catch(() => undefined);
  return page.locator('[data-sweep="target"]');
}

// Opens `url` afresh and settles it: the page is open once its requests are quiet and the controls it
// shows are the same on two looks apart (its signed-in content has rendered). Answers those controls.
async function openPage(page, watch, url) {
  await page.goto(url, { timeout: 30_000 });
  await page.waitForLoadState("load");
  const limit = Date.now() + OPEN_LIMIT_MS;
  let last = null;
  for (;;) {
    await watch.settled();
    const now = await controlsOf(page);
    if (last && now.length > 0 && sameList(now, last)) return now;
    if (Date.now() > limit) return now;
    last = now;
    await page.waitForTimeout(QUIET_MS);
  }
}

// Presses the path's controls before the last one (what opens it), each once; false when one is gone.
async function pressPrefix(page, watch, keys) {
  for (const key of keys) {
    const control = await mark(page, key);
    if (!control) return false;
    await control.click({ timeout: 5000 });
    await watch.settled();
  }
  return true;
}

const trimmed = (pathname) => pathname.replace(/\/+$/, "") || "/";
const sameList = (a, b) => a.length === b.length && a.every((k, i) => k === b[i]);

// Finds the controls of the page at `url` whose single press sends a write: each visible control is
// pressed once, and the controls a press brings up (its menu, dialog or editor) are pressed after it the
// same way. Between presses the page goes back to how it was opened: by Escape when that is enough, else
// by opening it afresh. Answers the writes with the path of presses that reach them and the requests
// one press sent.
export async function findWrites(page, watch, url, { email }, part = 0) {
  const found = [];
  const base = await openPage(page, watch, url);
  const baseUrl = page.url();
  // A page that sends this user on to another one (a signed-in user's sign-up page, the root) is swept
  // where it leads.
  found.landed = new URL(baseUrl).pathname;
  found.elsewhere = trimmed(found.landed) !== trimmed(new URL(url, baseUrl).pathname);
  found.shown = base;
  found.unreached = [];
  // Controls the probing meant to press and could not: gone when pressed, or past the number of controls
  // one press may bring up. Named in the test's output.
  found.missed = [];
  found.mine = [];
  if (found.elsewhere) return found;
  const atBase = async () => page.url() === baseUrl && sameList(await controlsOf(page), base);
  // Back to the page as opened: Escape first (a menu, a dialog), else afresh.
  const reset = async () => {
    for (let i = 0; i < 2; i++) {
      if (await atBase().catch(() => false)) return;
      await page.keyboard.press("Escape").catch(() => undefined);
      await watch.settled();
    }
    if (await atBase().catch(() => false)) return;
    await keepSignedIn(page, email);
    await openPage(page, watch, url);
  };
  const press = async (key) => {
    const control = await mark(page, key);
    if (!control) return null;
    const at = watch.mark();
    try {
      await control.click({ timeout: 5000 });
    } catch {
      return null;
    }
    await watch.settled();
    return watch.since(at);
  };
  const started = Date.now();
  const unreached = [];
  const mine = base.filter((_, i) => i % PARTS === part);
  for (const key of mine) {
    if (Date.now() - started > PROBE_BUDGET_MS) {
      unreached.push(key);
      continue;
    }
    await reset();
    const shownBefore = await controlsOf(page);
    const before = page.url();
    const writes = await press(key);
    if (writes === null) {
      found.missed.push(`${key}: not shown or not pressable when probed`);
      continue;
    }
    if (writes.length > 0) {
      found.push({ path: [key], writes });
      await keepSignedIn(page, email);
      continue;
    }
    if (page.url() !== before) continue;
    // What the press brought up is pressed in turn, each after the same opening press.
    const brought = (await controlsOf(page)).filter((k) => !shownBefore.includes(k));
    for (const left of brought.slice(MAX_OPENED)) found.missed.push(`${key} > ${left}: past the ${MAX_OPENED} controls probed behind one press`);
    const opened = brought.slice(0, MAX_OPENED);
    for (const inner of opened) {
      const current = await controlsOf(page).catch(() => []);
      if (!current.includes(inner)) {
        await reset();
        if ((await press(key))?.length !== 0) {
          found.missed.push(`${key} > ${inner}: ${key} no longer brought it up`);
          continue;
        }
      }
      const innerWrites = await press(inner);
      if (innerWrites === null) found.missed.push(`${key} > ${inner}: not shown or not pressable when probed`);
      if (innerWrites && innerWrites.length > 0) {
        found.push({ path: [key, inner], writes: innerWrites });
        await keepSignedIn(page, email);
      }
    }
  }
  found.unreached = unreached;
  found.mine = mine;
  return found;
}

// Presses the found control as the case asks, on a fresh page, and answers the writes it sent and how
// it changed what is stored.
export async function pressAgain(page, watch, url, { email }, found, kind) {
  await keepSignedIn(page, email);
  await openPage(page, watch, url);
  const prefix = found.path.slice(0, -1);
  const key = found.path.at(-1);
  if (!(await pressPrefix(page, watch, prefix))) return null;
  const control = await mark(page, key);
  if (!control) return null;
  const storedBefore = await stored(page);
  const at = watch.mark();
  // The held case's second press: whether it reached the control's handler.
  let held = {};
  if (kind === "one press") {
    await control.click({ timeout: 5000 });
  } else if (kind === "double-click") {
    await control.dblclick({ timeout: 5000 });
  } else if (kind === "two Enters") {
    // When the page saw each Enter: on a busy machine the driver's two keys may reach it further apart
    // than the double-click time, which makes them two presses of the user's.
    await page.evaluate(() => {
      window.__sweepEnters = [];
      document.addEventListener("keydown", (event) => event.key === "Enter" && window.__sweepEnters.push(event.timeStamp), { capture: true });
    });
    await control.focus();
    await page.keyboard.press("Enter");
    await page.waitForTimeout(ENTER_GAP_MS);
    await page.keyboard.press("Enter");
    const enters = await afterNavigation(page, () => page.evaluate(() => window.__sweepEnters ?? null)).catch(() => null);
    // A page that went elsewhere on the first Enter took the second there: nothing to measure.
    if (enters?.length === 2 && enters[1] - enters[0] >= DOUBLE_PRESS_MS) {
      await watch.settled();
      await keepSignedIn(page, email);
      return { writes: watch.since(at), change: null, spread: enters[1] - enters[0] };
    }
  } else {
    // Pressed again while the first press's reply is held: after the double-click time, so the second
    // press is a press of its own.
    held = { pressedAgain: false };
    const [method, pathname] = found.writes[0].split(" ");
    if (method === "NATIVE") {
      // The bridge's double holds the command's reply until it is let go.
      await page.evaluate((name) => (window.__sweepHold = name), pathname);
      try {
        const pressedAt = Date.now();
        await control.click({ timeout: 5000 });
        const limit = Date.now() + 10_000;
        while (!(await page.evaluate(() => window.__sweepHeldCount())) && Date.now() < limit) await page.waitForTimeout(50);
        const wait = pressedAt + DOUBLE_PRESS_MS + 50 - Date.now();
        if (wait > 0) await page.waitForTimeout(wait);
        const pressedAgain = await pressToHandler(page, key);
        const second = Date.now() + SECOND_REQUEST_MS;
        while (watch.since(at).length < 2 && Date.now() < second) await page.waitForTimeout(50);
        held = { pressedAgain };
      } finally {
        await page.evaluate(() => window.__sweepRelease()).catch(() => undefined);
      }
      await watch.settled();
      return { writes: watch.since(at), change: storedChange(storedBefore, await stored(page)), ...held };
    }
    // The write's path with its ids left open: the case's user has items of its own.
    const shape = new RegExp(`^/api/v1${pathname.replace(/\/[0-9a-f-]{16,}(?=\/|$)/g, "/[^/]+")}$`);
    const hold = await holdReplies(page, { method, url: (u) => u.href.startsWith(SERVICE) && shape.test(u.pathname) }, { count: 2 });
    try {
      const pressedAt = Date.now();
      await control.click({ timeout: 5000 });
      // A press that sends nothing now (the control shows another state) has nothing to hold.
      if (!(await hold.arrived(1, 10_000))) return null;
      const wait = pressedAt + DOUBLE_PRESS_MS + 50 - Date.now();
      if (wait > 0) await page.waitForTimeout(wait);
      held = { pressedAgain: await pressToHandler(page, key) };
      await hold.arrived(2, SECOND_REQUEST_MS);
    } finally {
      await hold.stop();
    }
  }
  await watch.settled();
  const writes = watch.since(at);
  await keepSignedIn(page, email);
  return { writes, change: storedChange(storedBefore, await stored(page)), ...held };
}

// Presses the marked control again by handing a click straight to it, as the user's press would reach
// it: a driver's click waits for a control that looks busy (aria-disabled) and never clicks it, which
// tests how the control looks, not whether its handler ignores the press. A control the browser itself
// has disabled takes no click from the user either. False when the control is gone or covered (a menu
// item, a dialog's button, a button under the dialog its press opened): there is nothing to press again.
// Notes the name of the labelled group the marked control stands in (see pressToHandler).
function contextOfTarget() {
  const control = document.querySelector('[data-sweep="target"]');
  const group = control?.closest("[role=group][aria-label], [role=dialog][aria-label], [role=radiogroup][aria-label]");
  window.__sweepContext = group?.getAttribute("aria-label") ?? "";
}

async function pressToHandler(page, key) {
  // A control the page drew anew since it was marked is found again by its key.
  const marked = await page.evaluate(() => document.querySelector('[data-sweep="target"]')?.isConnected === true).catch(() => false);
  if (!marked) {
    const index = (await controlsOf(page).catch(() => [])).indexOf(key);
    if (index >= 0) await evaluate(page, pick, index).catch(() => undefined);
  }
  return page
    .evaluate(() => {
      const control = document.querySelector('[data-sweep="target"]');
      if (!control || !control.isConnected || control.getClientRects().length === 0) return false;
      const group = control.closest("[role=group][aria-label], [role=dialog][aria-label], [role=radiogroup][aria-label]");
      if ((group?.getAttribute("aria-label") ?? "") !== window.__sweepContext) return false;
      // Only where the user's pointer still reaches it: a dialog the first press opened over it takes
      // the user's click, not the control.
      const box = control.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!hit || !control.contains(hit)) return false;
      control.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true, detail: 1, view: window }));
      return true;
    })
    .catch(() => false);
}
