// Real key presses in the real window: an arrow key and Enter sent together act where the arrow moved
// the focus (the row menu's delete question answers "Cancel", nothing is deleted), and the page's
// <html lang> follows the interface language, after a choice and after a reload.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { describe, it } from "node:test";

import { callServiceInWindow, openPage, pageErrors, serviceAndWindow, signUpInWindow, waitFor } from "./harness.mjs";

describe("keys and language in the window", () => {
  const started = serviceAndWindow();
  // X key events through xdotool: with no delay they reach the window back to back, as from a fast typist.
  const keys = (app, ...names) => {
    const x = (...args) => execFileSync("xdotool", args, { env: { ...process.env, DISPLAY: app.display } }).toString();
    const [window] = x("search", "--onlyvisible", "--name", ".").trim().split("\n");
    x("windowfocus", "--sync", window);
    x("key", "--delay", "0", ...names);
  };
  const focusedText = (app) => app.execute(`return document.activeElement?.textContent?.trim() ?? null`);
  const focusOn = (app, text) => waitFor(async () => ((await focusedText(app)) === text ? true : null), { what: `the focus on "${text}"` });

  it("answers Cancel in the row menu's delete question when ArrowUp and Enter come together", async () => {
    const { app } = started;
    await signUpInWindow(app, "row-keys");
    await callServiceInWindow(app, "POST", "/onboarding/complete", {});
    const made = await callServiceInWindow(app, "POST", "/tasks", { title: "Return the library books" });
    assert.ok(made.body?.id, JSON.stringify(made));
    await openPage(
      app,
      "app://localhost/today/?taskView=timeline",
      () => app.execute(`return document.querySelector('[data-testid=timeline-row] button[aria-label="More actions"]') ? true : null`),
      "the day's timeline",
    );
    // Repeated, so a fault that needs the keys to land in one turn of the page's loop has its chances.
    for (let round = 0; round < 5; round += 1) {
      await app.execute(`document.querySelector('[data-testid=timeline-row] button[aria-label="More actions"]').focus()`);
      keys(app, "Return");
      await waitFor(() => app.execute(`return document.querySelector("[role=menu]") ? true : null`), { what: "the row menu" });
      keys(app, "End");
      await focusOn(app, "Delete task");
      keys(app, "Return");
      await focusOn(app, "Cancel");
      keys(app, "Down");
      await focusOn(app, "Delete");
      keys(app, "Up", "Return");
      await focusOn(app, "Delete task");
      const still = await callServiceInWindow(app, "GET", `/tasks/${made.body.id}`);
      assert.equal(still.status, 200, `round ${round}: the task is still there`);
      keys(app, "Escape");
      await waitFor(() => app.execute(`return document.querySelector("[role=menu]") ? null : true`), { what: "the menu closed" });
    }
    assert.deepEqual(await pageErrors(app), []);
  });

  it("sets <html lang> to zh-CN after choosing Chinese, and keeps it after a reload", async () => {
    const { app } = started;
    await signUpInWindow(app, "lang");
    const lang = () => app.execute(`return document.documentElement.lang + " " + document.documentElement.dir`);
    const trigger = `document.querySelector('[role=combobox][aria-labelledby]')`;
    await openPage(app, "app://localhost/settings/", () => app.execute(`return ${trigger} ? true : null`), "the settings page");
    assert.equal(await lang(), "en-US ltr");
    // The language selector by keys: open it, go down from English to Chinese, take it.
    await app.execute(`${trigger}.focus()`);
    keys(app, "Return");
    await waitFor(() => app.execute(`return document.activeElement?.getAttribute("role") === "option" || null`), { what: "the open selector" });
    keys(app, "Down", "Return");
    await waitFor(async () => ((await lang()) === "zh-CN ltr" ? true : null), { what: "lang zh-CN after the choice" });
    await waitFor(async () => ((await callServiceInWindow(app, "GET", "/settings/preferences")).body?.ui_locale === "zh-CN" ? true : null), {
      what: "the stored choice",
    });
    await app.execute(`location.reload()`);
    await waitFor(() => app.execute(`return document.querySelector("h1")?.textContent === "设置" || null`), { what: "the reloaded page in Chinese" });
    // The attribute is set once the page has taken the stored language, a moment after its first Chinese paint.
    await waitFor(async () => ((await lang()) === "zh-CN ltr" ? true : null), { what: "lang zh-CN after the reload" });
  });
});
