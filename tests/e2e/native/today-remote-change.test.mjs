// Typing in the Today plain-text mode of the real window while another device changes the day: the keys
// go to the active element (the driver's key actions, as a keyboard does), so a notice that took the
// focus would take keys with it.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import {
  caretAtLineEnd,
  editorLines,
  openPage,
  pageErrors,
  registerOutsideWindow,
  SERVICE_API as API,
  serviceAndWindow,
  signInThroughPage,
  storedTodayTitles,
  syncBadge,
  waitFor,
} from "./harness.mjs";

const PASSWORD = "quiet-dusk-3";

const lines = editorLines;
const badge = syncBadge;
const todayTitles = storedTodayTitles;

// The other device: its own session of the same account, calling the service from outside the window.
async function otherDevice(cookie, method, path, body) {
  const csrf = await fetch(`${API}/auth/csrf`, { headers: { cookie } });
  const token = (await csrf.json()).csrf_token;
  const cookies = [cookie, ...csrf.headers.getSetCookie().map((c) => c.split(";")[0])].join("; ");
  const res = await fetch(API + path, {
    method,
    headers: { "content-type": "application/json", "x-csrf-token": token, cookie: cookies },
    body: JSON.stringify(body),
  });
  assert.ok(res.status < 300, `${method} ${path} from the other device answered ${res.status}`);
  return res.json();
}

// One key at a time to whatever has the focus.
async function press(app, text) {
  for (const key of text) {
    await app.actions([
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: key },
          { type: "keyUp", value: key },
        ],
      },
    ]);
  }
}

const F6 = "\uE036";
const ESCAPE = "\uE00C";
const TAB = "\uE004";
const ENTER = "\uE007";

const focused = (app) =>
  app.execute(`const a = document.activeElement;
    return a?.classList.contains("cm-content") ? "editor" : a?.tagName === "BUTTON" ? "button:" + a.textContent.trim() : a?.tagName ?? null;`);

describe("a change made on another device while the user types in the Today plain-text mode", () => {
  const started = serviceAndWindow();

  // The phone adds a task (the day's text changes: the draft waits for the user), or changes a task in
  // a way the text does not show (the draft is saved on the newer day without a word).
  for (const [name, change, shows] of [
    ["a task added on the phone", (cookie) => otherDevice(cookie, "POST", "/tasks", { title: "From the phone" }), true],
    ["a task's effort changed on the phone", (cookie, seed) => otherDevice(cookie, "PATCH", `/tasks/${seed}`, { density: 2 }), false],
  ]) {
    it(`keeps every key in the editor and the focus on it: ${name}`, async () => {
      const { app } = started;
      const email = `remote-${Date.now()}-${Math.random().toString(36).slice(2, 8)}@example.test`;
      const cookie = await registerOutsideWindow(email, PASSWORD, "Phone");
      await signInThroughPage(app, email, PASSWORD);
      await otherDevice(cookie, "PATCH", "/settings/preferences", { ui_locale: "en-US", content_locale: "en-US" });
      await app.execute(`document.cookie = "larkspan-ui-locale=en-US; path=/; max-age=86400"`);
      const seed = (await otherDevice(cookie, "POST", "/tasks", { title: "Seed" })).id;
      await openPage(
        app,
        "app://localhost/today/?taskView=text",
        () => app.execute(`return document.querySelector(".cm-content")?.textContent.includes("Seed") || null`),
        "the editor",
      );
      await caretAtLineEnd(app, "Seed");
      // Anything but the editor that takes the focus from here on is written down.
      await app.execute(`window.__focusTaken = [];
        document.addEventListener("focusin", (event) => {
          if (!event.target.closest?.(".cm-content")) window.__focusTaken.push(event.target.outerHTML.slice(0, 120));
        }, true);`);
      await press(app, ENTER);
      await press(app, "call the plumber");
      await waitFor(async () => (await todayTitles(app))?.includes("call the plumber") || null, { what: "the first words saved" });

      await change(cookie, seed);
      // A reload of the day lands while the keys go on (the refresh button pressed by the page's code,
      // which moves no focus). The first keys go before it: a reload that finds no typing takes the newer
      // day in without a word, and on a busy machine its reply can come before the driver's next key.
      await press(app, " tomo");
      await app.execute(`[...document.querySelectorAll("button")].find((b) => b.getAttribute("aria-label") === "Refresh").click()`);
      // The rest is typed once the page has taken the new day in (the notice is up, or the newer day is
      // the base): a notice that took the focus would take these keys.
      const notice = () =>
        app.execute(`const n = document.querySelector("[role=status] button[aria-keyshortcuts]")?.closest("[role=status]"); return n?.innerText || null`);
      if (shows)
        await waitFor(notice, { what: "the notice of the change" }).catch(async (error) => {
          // What the page showed instead, so a miss says which way the page went.
          const seen = { badge: await badge(app), lines: await lines(app), stored: await todayTitles(app), focus: await focused(app) };
          throw new Error(`${error.message}; the page showed ${JSON.stringify(seen)}`);
        });
      else
        await waitFor(
          async () => (await todayTitles(app)) && (await app.execute(`return document.querySelector("[aria-label=Refresh]")?.disabled === false || null`)),
          { what: "the reload over" },
        );
      await press(app, "rrow");
      await waitFor(async () => (await lines(app)).includes("[] call the plumber tomorrow") || null, { what: "the whole line in the editor" });
      assert.equal(await focused(app), "editor");

      if (shows) {
        const text = await notice();
        assert.match(text, /Another entry point updated/);
        assert.match(text, /F6/);
        assert.equal(await app.execute(`return document.querySelector("[role=dialog]")`), null);
        assert.deepEqual(await app.execute("return window.__focusTaken"), []);
        // One key reaches the notice's actions, Escape comes back, and typing goes on.
        await press(app, F6);
        assert.equal(await focused(app), "button:Copy current draft");
        await press(app, ESCAPE);
        assert.equal(await focused(app), "editor");
        await press(app, "!");
        await waitFor(async () => (await lines(app)).includes("[] call the plumber tomorrow!") || null, { what: "the key typed after coming back" });
        // Taking the latest: the phone's task is in, the focus is back in the editor, and what is typed
        // next reaches the service.
        await press(app, F6 + TAB);
        assert.equal(await focused(app), "button:Replace with latest");
        await press(app, ENTER);
        await waitFor(async () => (await lines(app)).includes("[] From the phone") || null, { what: "the latest day in the editor" });
        assert.equal(await focused(app), "editor");
        await caretAtLineEnd(app, "call the plumber");
        await press(app, " at nine");
        await waitFor(async () => (await todayTitles(app))?.includes("call the plumber at nine") || null, { what: "the typing after the latest saved" });
      } else {
        await waitFor(async () => (await todayTitles(app))?.includes("call the plumber tomorrow") || null, { what: "every key saved" });
        assert.deepEqual(await app.execute("return window.__focusTaken"), []);
        assert.doesNotMatch(await app.execute("return document.body.innerText"), /Another entry point updated|Remote changes detected/);
      }
      await waitFor(async () => /Saved|Synced/.test(await badge(app)) || null, { what: "the badge after the save" });
      assert.equal(await focused(app), "editor");
      assert.deepEqual(await pageErrors(app), []);
    });
  }
});
