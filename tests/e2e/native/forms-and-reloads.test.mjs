// Journeys that write, in the real window, while loads come and go: the local agent's device name typed
// before the daemon starts is the name the pairing sends, and a line typed in the Today plain-text mode
// survives a refresh asked while its save is on its way, or under way when the save begins. The replies
// are held inside the page (a gate around its fetch) and released by the test, so each order of arrival
// is made, not hoped for.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import {
  callServiceInWindow,
  caretAtLineEnd,
  fillControlled,
  openPage,
  pageErrors,
  serviceAndWindow,
  signUpInWindow,
  waitFor,
  watchPageErrors,
} from "./harness.mjs";

const RUNTIME_PAGE = "app://localhost/settings/local-runtime/";
const TEXT_MODE = "app://localhost/today/?taskView=text";
const SAVED = /^(Saved|Synced)$/;

const textOf = (app, selector) => app.execute(`return document.querySelector(arguments[0])?.textContent ?? null`, selector);

describe("the local agent form in the window", () => {
  const started = serviceAndWindow();
  let app;
  before(async () => {
    app = started.app;
    await signUpInWindow(app, "agent-form");
  });
  after(async () => {
    // The daemon outlives the program by design; the test ends the one it started.
    await app?.invoke("stop_local_agent_service").catch(() => undefined);
  });

  it("keeps the name typed before the daemon starts through the start's reload, and pairs under it", async () => {
    await openPage(app, RUNTIME_PAGE, async () => (await textOf(app, "[data-testid=daemon-label]")) === "Daemon stopped" || null, "the stopped daemon");
    const input = "[data-testid=device-name-input]";
    // Typed as keys, over whatever name the load put there.
    await app.execute(`const input = document.querySelector(arguments[0]); input.focus(); input.select();`, input);
    await app.type(input, "Ada's laptop");
    await fillControlled(app, input, "Ada's laptop");

    await waitFor(
      () => app.execute(`const b = document.querySelector("[data-testid=daemon-start]"); if (!b || b.disabled) return null; b.click(); return true;`),
      { what: "the start button" },
    );
    await waitFor(async () => (await textOf(app, "[data-testid=daemon-label]")) === "Daemon running" || null, { what: "the running daemon" });
    // The start is over once its buttons are free again: its reload has landed by then.
    await waitFor(() => app.execute(`return document.querySelector("[data-testid=pair-device]")?.disabled === false || null`), {
      what: "the end of the start",
    });
    assert.equal(await app.execute(`return document.querySelector(arguments[0]).value`, input), "Ada's laptop");

    await app.execute(`document.querySelector("[data-testid=pair-device]").click()`);
    await waitFor(async () => /name: Ada's laptop/.test((await textOf(app, "[data-testid=pair-status]")) ?? "") || null, { what: "the paired state" });
    const devices = await callServiceInWindow(app, "GET", "/devices");
    assert.deepEqual(
      devices.body.items.map((d) => d.name),
      ["Ada's laptop"],
    );
    assert.equal(await app.execute(`return document.querySelector(arguments[0]).value`, input), "Ada's laptop");
    assert.deepEqual(await pageErrors(app), []);
  });
});

// Holds, inside the page, the next save of the day's text before it is sent, and the next load of the
// day's snapshot after the service answered it (so it shows the day before the save), until the test
// releases them. `window.__gates.<save|load>` says how far each has come.
const INSTALL_GATES = `
  if (!window.__gatedFetch) {
    window.__gatedFetch = true;
    const send = window.fetch;
    const open = () => {
      let release;
      const released = new Promise((resolve) => (release = resolve));
      return { armed: true, held: false, arrived: false, consumed: false, release, released };
    };
    window.__gates = { save: null, load: null };
    window.__arm = (name) => (window.__gates[name] = open());
    window.fetch = (input, init = {}) => {
      const url = String(input instanceof Request ? input.url : input);
      const method = String(init.method ?? (input instanceof Request ? input.method : "GET")).toUpperCase();
      const { save, load } = window.__gates;
      if (save?.armed && method === "POST" && url.includes("/tasks/batch-tree-mutate")) {
        save.armed = false;
        save.held = true;
        return save.released.then(() => send(input, init));
      }
      if (load?.armed && method === "GET" && url.includes("/tasks/day-sections")) {
        load.armed = false;
        load.held = true;
        return send(input, init).then(async (reply) => {
          // The whole body is here before the reply is handed over; the flag goes up once the
          // caller's own continuations have run.
          const body = await reply.text();
          load.arrived = true;
          await load.released;
          const copy = new Response(body, { status: reply.status, statusText: reply.statusText, headers: reply.headers });
          const json = copy.json.bind(copy);
          copy.json = () => json().then((value) => (setTimeout(() => (load.consumed = true), 0), value));
          return copy;
        });
      }
      return send(input, init);
    };
  }`;

describe("a refresh of the plain-text mode while a save is on its way", () => {
  const started = serviceAndWindow();

  const lines = (app) => app.execute(`return [...document.querySelectorAll(".cm-line")].map((l) => l.textContent)`);
  const badge = (app) => textOf(app, "[data-testid=sync-badge]");
  const gate = (app, name) => app.execute(`return window.__gates?.[arguments[0]] ?? null`, name);
  const release = (app, name) => app.execute(`window.__gates[arguments[0]].release()`, name);
  // Two frames after a released load was taken in, so the editor shows what the page made of it.
  const afterFrames = (app) =>
    app.executeAsync(`const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  const todayTitles = async (app) => (await callServiceInWindow(app, "GET", `/tasks/day-sections?timezone=UTC`)).body?.today?.map((t) => t.title) ?? null;

  // A fresh account with one task, "Seed", in the plain-text mode, the caret on a new line below it and
  // the gates in place.
  async function blankLineBelowSeed(app) {
    await signUpInWindow(app, "text-refresh");
    assert.equal((await callServiceInWindow(app, "POST", "/tasks", { title: "Seed" })).status, 200);
    await openPage(app, TEXT_MODE, async () => (await lines(app)).includes("[] Seed") || null, "the editor with the seed");
    await app.execute(INSTALL_GATES);
    await caretAtLineEnd(app, "[] Seed");
    await app.type(".cm-content", "\uE006");
  }

  // `words` typed on that line, up to the save, which is held before it is sent.
  async function typeUpToHeldSave(app, words) {
    await app.execute(`window.__arm("save")`);
    await app.type(".cm-content", words);
    await waitFor(async () => (await gate(app, "save"))?.held || null, { what: "the save held" });
    assert.equal(await badge(app), "Saving");
  }

  // Asks for a refresh with the Refresh button, its answer to be held once the service has given it.
  const askRefresh = (app) => app.execute(`window.__arm("load"); document.querySelector("button[aria-label='Refresh']").click();`);
  const refreshArrived = (app, what) => waitFor(async () => (await gate(app, "load"))?.arrived || null, { what });

  async function assertStoredAfterReload(app, line) {
    assert.deepEqual(await todayTitles(app), ["Seed", line.slice(3)]);
    await openPage(app, TEXT_MODE, async () => (await lines(app)).includes(line) || null, "the stored line after a reload");
    assert.equal(await badge(app), "Synced");
    assert.doesNotMatch(
      await app.execute(`return document.body.innerText`),
      /draft from the previous session has been restored|Another entry point updated|remote task tree changed/,
    );
  }

  it("sends a refresh asked while the save is on its way once the save has answered, and keeps the line", async () => {
    const { app } = started;
    const line = "[] Call the plumber";
    await blankLineBelowSeed(app);
    await typeUpToHeldSave(app, "Call the plumber");
    await watchPageErrors(app);
    await askRefresh(app);
    // Its answer could be older than the save: it is not asked for while the save is on its way.
    await afterFrames(app);
    assert.equal((await gate(app, "load")).held, false);

    await release(app, "save");
    await waitFor(async () => SAVED.test((await badge(app)) ?? "") || null, { what: "the save's answer" });
    assert.ok((await lines(app)).includes(line));

    await refreshArrived(app, "the refresh sent after the save");
    await release(app, "load");
    await waitFor(async () => (await gate(app, "load")).consumed || null, { what: "the refresh taken in" });
    await afterFrames(app);
    assert.ok((await lines(app)).includes(line), JSON.stringify(await lines(app)));
    assert.match(await badge(app), SAVED);
    assert.deepEqual(await pageErrors(app), []);

    await assertStoredAfterReload(app, line);
  });

  it("asks again for a refresh that was under way when the save began, and keeps the line", async () => {
    const { app } = started;
    const line = "[] Book the vet";
    await blankLineBelowSeed(app);
    await watchPageErrors(app);
    // The service has answered the refresh with the day before the line; the page has not taken it in.
    await askRefresh(app);
    await refreshArrived(app, "the refresh's answer held");
    await typeUpToHeldSave(app, "Book the vet");

    await release(app, "save");
    await waitFor(async () => SAVED.test((await badge(app)) ?? "") || null, { what: "the save's answer" });
    // The older answer lands last: it was called off when the save began, and is not shown.
    await release(app, "load");
    await afterFrames(app);
    await afterFrames(app);
    assert.ok((await lines(app)).includes(line), JSON.stringify(await lines(app)));
    assert.match(await badge(app), SAVED);
    assert.deepEqual(await pageErrors(app), []);

    await assertStoredAfterReload(app, line);
  });
});
