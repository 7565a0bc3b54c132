// The Today page in the real window: it loads signed in at app://localhost, its plain-text editor takes
// typed text, which the page then saves to the service stand-in on 127.0.0.1:5066, and its top bar and
// cards show what the user's tasks and settings say. Screenshots of the window go to tests/e2e/artifacts/screens.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, it } from "node:test";

import {
  SERVICE_API as API,
  callServiceInWindow,
  caretAtLineEnd,
  openPage,
  pageErrors,
  serviceAndWindow,
  signUpInWindow,
  textMatching,
  waitFor,
} from "./harness.mjs";

const SHOTS = path.join(path.dirname(new URL(import.meta.url).pathname), "..", "artifacts", "screens");

// The driver's own screenshot can stall in this window, so the shot is taken from the X display: the
// program's largest window, as the user sees it.
async function shot(app, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const [main] = (await app.windows()).sort((a, b) => b.width * b.height - a.width * a.height);
  execFileSync("import", ["-display", app.display, "-window", main.id, path.join(SHOTS, name)]);
}

describe("the Today page in the window", () => {
  const started = serviceAndWindow();

  it("loads signed in, and the plain-text editor takes typed text that reaches the service", async () => {
    const { app } = started;
    // The account is made from the app origin, so the window holds its session.
    await signUpInWindow(app, "today");
    assert.equal((await callServiceInWindow(app, "POST", "/tasks", { title: "Water the plants" })).status, 200);

    const errors = [];
    const content = await openPage(
      app,
      "app://localhost/today/?taskView=text",
      () => app.execute(`const text = document.querySelector(".cm-content")?.textContent || ""; return text.includes("Water") ? text : null`),
      "the plain-text editor with today's tasks",
    );
    assert.match(content, /Water the plants/);
    assert.match(await app.url(), /^app:\/\/localhost\/today\/\?taskView=text$/);

    // Caret to the end of the first task line, then a new line and a task, typed through the driver.
    await caretAtLineEnd(app, "Water the plants");
    await app.type(".cm-content", "\uE006[] Call the landlord");
    await waitFor(() => app.execute(`return document.querySelector(".cm-content").textContent.includes("Call the landlord") || null`), {
      what: "the typed line in the editor",
    });
    const titles = await waitFor(
      async () => {
        const view = await app.executeAsync(
          `const done = arguments[arguments.length - 1];
          fetch(arguments[0] + "/tasks/day-sections?timezone=UTC", { credentials: "include" }).then((r) => r.json()).then(done, () => done(null));`,
          API,
        );
        const list = view?.today?.map((task) => task.title) ?? [];
        return list.includes("Call the landlord") ? list : null;
      },
      { what: "the typed task saved on the service" },
    ).catch(async (error) => {
      // What the editor holds and what its badge says tell a lost line from a save that failed.
      const page = await app.execute(
        `return { text: document.querySelector(".cm-content")?.innerText, badge: document.querySelector('[data-testid="sync-badge"]')?.textContent }`,
      );
      throw new Error(`${error.message}; the page shows ${JSON.stringify(page)}`);
    });
    assert.deepEqual(titles, ["Water the plants", "Call the landlord"]);
    errors.push(...(await pageErrors(app)));
    assert.deepEqual(errors, []);
  });

  it("keeps the task in the top bar's companion link, shows the low-energy state, counts one overdue task in the singular, and lays the voice halo on its button", async () => {
    const { app } = started;
    await signUpInWindow(app, "today-bar");
    const call = async (method, route, body) => {
      const res = await callServiceInWindow(app, method, route, body);
      assert.ok(res.status < 300, `${method} ${route} answered ${res.status}`);
      return res.body;
    };
    const task = await call("POST", "/tasks", { title: "Write the weekly update" });
    await call("POST", `/tasks/${task.id}/steps`, { title: "Open last week's notes" });
    const late = await call("POST", "/tasks", { title: "Renew the passport" });
    await call("PATCH", `/tasks/${late.id}`, { scheduled_at: "2020-01-01T09:00:00Z" });
    await call("PATCH", "/settings/preferences", { today_entry_view_preference: "default", ui_locale: "en-US" });

    await openPage(
      app,
      "app://localhost/today/",
      textMatching(app, "main", /Open last week's notes[\s\S]*1 overdue task\b/),
      "the next step and the overdue banner",
    );
    const body = await app.execute(`return document.body.innerText`);
    assert.match(body, /(^|\n)1 overdue task(\n|$)/);
    assert.doesNotMatch(body, /1 overdue tasks/);
    const companion = `a[aria-label="Open companion mode"]`;
    assert.match(
      await app.execute(`return document.querySelector(arguments[0]).getAttribute("href")`, companion),
      new RegExp(`^/companion/?\\?task=${task.id}$`),
    );
    await shot(app, "today-window-overdue-and-companion-en-1400.png");

    // The low-energy button looks different once it is on.
    const energy = () =>
      app.execute(
        `const b = document.querySelector("#energyBtn"); return { pressed: b.getAttribute("aria-pressed"), background: getComputedStyle(b).backgroundColor }`,
      );
    const off = await energy();
    assert.equal(off.pressed, "false");
    await app.click("#energyBtn");
    const on = await waitFor(
      async () => {
        const now = await energy();
        return now.pressed === "true" && now.background !== off.background ? now : null;
      },
      { what: "the low-energy button shown on" },
    );
    assert.notEqual(on.background, off.background);
    await shot(app, "today-window-low-energy-on-en-1400.png");

    // The top bar's companion button opens the companion with the task.
    await app.click(companion);
    await waitFor(async () => /^app:\/\/localhost\/companion\/?\?task=/.test(await app.url()) || null, { what: "the companion page" });
    assert.match(await app.url(), new RegExp(`[?&]task=${task.id}$`));
    await waitFor(() => app.execute(`return (document.querySelector("[data-testid=companion-preview]") && !document.querySelector("#energyBtn")) || null`), {
      what: "the companion page drawn",
    });
    await shot(app, "today-window-companion-from-top-bar-en-1400.png");

    // The starter card's halo lies on the voice button while it records, not over the card.
    await call("PATCH", "/settings/preferences", { today_entry_view_preference: "starter" });
    await openPage(
      app,
      "app://localhost/today/",
      () => app.execute(`return [...document.querySelectorAll("button")].some((e) => e.textContent.trim() === "Voice input") || null`),
      "the starter card",
    );
    const voice = await app.execute(
      `const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "Voice input"); b.click(); return !!b;`,
    );
    assert.ok(voice);
    const rects = await waitFor(
      () =>
        app.execute(`const b = [...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "Stop voice input");
          const halo = b?.querySelector("[data-active]");
          if (!halo) return null;
          const r = (e) => { const x = e.getBoundingClientRect(); return { x: x.x, y: x.y, width: x.width, height: x.height }; };
          return { button: r(b), halo: r(halo) };`),
      { what: "the voice button recording, with its halo" },
    );
    for (const side of ["x", "y"]) assert.ok(Math.abs(rects.halo[side] - rects.button[side]) <= 6, JSON.stringify(rects));
    assert.ok(rects.halo.width <= rects.button.width + 12 && rects.halo.height <= rects.button.height + 12, JSON.stringify(rects));
    await shot(app, "today-window-voice-halo-en-1400.png");
    await app.execute(`[...document.querySelectorAll("button")].find((e) => e.textContent.trim() === "Stop voice input")?.click()`);
    assert.deepEqual(await pageErrors(app), []);
  });
});
