// Typing in the Today plain-text mode of the real window while saves come and go: the service's tidied
// copy of a line arrives under the caret, a reload interrupts a save, and a save that never comes back.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { CARET_IN_LINE } from "../support/caret.mjs";
import { holdRequests } from "../support/service.mjs";
import {
  callServiceInWindow,
  caretAtLineEnd,
  editorLines,
  openPage,
  pageErrors,
  serviceAndWindow,
  signUpInWindow,
  storedTodayTitles,
  syncBadge,
  waitFor,
} from "./harness.mjs";

const BATCH = "/tasks/batch-tree-mutate";

const lines = editorLines;
const badge = syncBadge;
const todayTitles = storedTodayTitles;

const SAVED = /Saved|Synced|已保存|已同步/;

const caret = (app) => app.execute(CARET_IN_LINE);

// The interface in `locale` for the signed-in account, as a user who picked that language has it.
async function inLocale(app, locale) {
  assert.equal((await callServiceInWindow(app, "PATCH", "/settings/preferences", { ui_locale: locale, content_locale: locale })).status, 200);
  await app.execute(`document.cookie = "larkspan-ui-locale=" + arguments[0] + "; path=/; max-age=86400"`, locale);
}

// Opens the plain-text mode with one task, "Seed", under today's header as the interface's language
// writes it, and puts the caret on a new line below that task.
async function newLineUnderToday(app, header = "Today") {
  assert.equal((await callServiceInWindow(app, "POST", "/tasks", { title: "Seed" })).status, 200);
  await openPage(
    app,
    "app://localhost/today/?taskView=text",
    () =>
      app.execute(
        `return (document.querySelector(".cm-taskTextHeader")?.textContent === "# " + arguments[0] && document.querySelector(".cm-content").textContent.includes("Seed")) || null`,
        header,
      ),
    "the editor",
  );
  await caretAtLineEnd(app, "Seed");
  await app.type(".cm-content", "\uE006");
}

describe("typing in the Today plain-text mode of the window", () => {
  const started = serviceAndWindow();

  for (const [name, locale, first, rest, line] of [
    ["a pause after a word", "en-US", "Water plants", " tonight!", "[] Water plants tonight!"],
    ["a space, then a pause", "en-US", "Water plants ", "tonight!", "[] Water plants tonight!"],
    ["a pause after a word, in Chinese", "zh-CN", "浇花", " 今晚!", "[] 浇花 今晚!"],
    ["a space, then a pause, in Chinese", "zh-CN", "浇花 ", "今晚!", "[] 浇花 今晚!"],
  ]) {
    it(`keeps every key typed after the saved copy comes back: ${name}`, async () => {
      const { app } = started;
      await signUpInWindow(app, "typing");
      await inLocale(app, locale);
      await newLineUnderToday(app, locale === "zh-CN" ? "今天" : "Today");
      await app.type(".cm-content", first);
      // The save's reply has replaced the line with the service's copy, box and all.
      await waitFor(async () => (await lines(app)).some((l) => l.startsWith(`[] ${first.trim()}`)) && SAVED.test(await badge(app)), {
        what: "the saved copy of the line",
      });
      await app.type(".cm-content", rest);
      // Every key is there, in the order typed, and the caret is after the last one.
      await waitFor(async () => (await lines(app)).includes(line) || null, { what: "the whole line in the editor" });
      assert.deepEqual(await caret(app), { line, offset: line.length });
      await waitFor(async () => JSON.stringify(await todayTitles(app)) === JSON.stringify(["Seed", line.slice(3)]) || null, {
        what: "the whole title saved",
      });
      assert.deepEqual(await caret(app), { line, offset: line.length });
      assert.deepEqual(await pageErrors(app), []);
    });
  }

  it("removes the blank line above the tomorrow header with Delete, and never joins the header to the line above", async () => {
    const { app } = started;
    await signUpInWindow(app, "blank-line");
    await inLocale(app, "en-US");
    assert.equal((await callServiceInWindow(app, "POST", "/tasks", { title: "Seed" })).status, 200);
    await openPage(
      app,
      "app://localhost/today/?taskView=text",
      async () => JSON.stringify(await lines(app)) === JSON.stringify(["# Today", "[] Seed", "", "# Tomorrow"]) || null,
      "the editor",
    );
    await caretAtLineEnd(app, 2);
    await app.type(".cm-content", "\uE017");
    await waitFor(async () => JSON.stringify(await lines(app)) === JSON.stringify(["# Today", "[] Seed", "# Tomorrow"]) || null, {
      what: "the blank line gone",
    });
    // The caret now stands at the header's start, where Backspace would join it to the task line.
    // (The key is handled before the driver answers.) Only blank lines changed, so nothing is saved
    // and no copy of the service's comes back to restore the blank line.
    await app.type(".cm-content", "\uE003");
    assert.deepEqual(await lines(app), ["# Today", "[] Seed", "# Tomorrow"]);
    assert.deepEqual(await pageErrors(app), []);
  });

  it("shows no conflict after a reload while a save is on its way, and saves the task once", async () => {
    const { app, service } = started;
    const email = await signUpInWindow(app, "reload");
    await inLocale(app, "en-US");
    await newLineUnderToday(app);
    // The save is carried out 300 ms after it arrives, while the page is being reloaded.
    await holdRequests(service.dataDir, { email, path: BATCH, ms: 300 });
    await app.execute(`const send = window.fetch;
      window.fetch = (...args) => { if (String(args[0]).endsWith(${JSON.stringify(BATCH)})) window.batchSent = true; return send(...args); };`);
    await app.type(".cm-content", "Call the plumber");
    await waitFor(() => app.execute("return window.batchSent || null"), { what: "the save sent", interval: 20 });
    await app.navigate("app://localhost/today/?taskView=text");
    await waitFor(async () => JSON.stringify(await todayTitles(app)) === JSON.stringify(["Seed", "Call the plumber"]) || null, { what: "the task saved" });
    await new Promise((resolve) => setTimeout(resolve, 3000));
    assert.match(await badge(app), /Saved|Synced/);
    const text = await app.execute(`return document.body.innerText`);
    assert.doesNotMatch(text, /Remote changes detected|Another entry point updated/);
    assert.deepEqual(await todayTitles(app), ["Seed", "Call the plumber"]);
  });

  it("ends a save the service never answers as a failed save, and the next save goes through", async () => {
    const { app, service } = started;
    const email = await signUpInWindow(app, "silent");
    await inLocale(app, "en-US");
    await newLineUnderToday(app);
    await holdRequests(service.dataDir, { email, path: BATCH, ms: null });
    await app.type(".cm-content", "Pay rent");
    await waitFor(async () => (await badge(app)) === "Saving" || null, { what: "the save under way" });
    await waitFor(async () => (await badge(app)) === "Save failed" || null, { what: "the save given up", timeout: 30000 });
    await app.type(".cm-content", " today");
    await waitFor(async () => JSON.stringify(await todayTitles(app)) === JSON.stringify(["Seed", "Pay rent today"]) || null, { what: "the next save" });
    await waitFor(async () => /Saved|Synced/.test(await badge(app)) || null, { what: "the badge after the next save" });
  });
});
