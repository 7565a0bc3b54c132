// The settings page in the real window: it opens signed in at app://localhost, shows the account and the
// program's version, and a preference switched there reaches the service stand-in on 127.0.0.1:5066;
// the segment groups move and save with the arrow keys and keep the keyboard's place.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { callServiceInWindow, openPage, pageErrors, serviceAndWindow, signUpInWindow, waitFor } from "./harness.mjs";

describe("the settings page in the window", () => {
  const started = serviceAndWindow();

  it("opens signed in, and a switched preference is saved without an uncaught error", async () => {
    const { app } = started;
    // The account is made from the app origin, so the window holds its session.
    await signUpInWindow(app, "settings");

    const version = await openPage(
      app,
      "app://localhost/settings/",
      () => app.execute(`return document.querySelector("[data-testid=app-version]")?.textContent || null`),
      "the loaded settings page",
    );
    assert.equal(version, "0.0.16 (alpha)");
    assert.equal(await app.execute(`return document.querySelector("h1")?.textContent`), "Settings");
    assert.equal(await app.execute(`return document.querySelector("[data-testid=account-name]")?.textContent`), "Window");
    assert.match(await app.url(), /^app:\/\/localhost\/settings\/?$/);

    await app.execute(`document.querySelector('button[role=switch][aria-label="Notifications"]').click()`);
    await waitFor(
      async () => {
        const prefs = (await callServiceInWindow(app, "GET", "/settings/preferences")).body;
        return prefs?.notification_enabled === false || null;
      },
      { what: "the switched preference on the service" },
    );
    await waitFor(
      () => app.execute(`return document.querySelector('button[role=switch][aria-label="Notifications"]').getAttribute("aria-checked") === "false" || null`),
      {
        what: "the switch showing the saved value",
      },
    );
    assert.deepEqual(await pageErrors(app), []);
  });

  it("moves through a segment group with the arrow keys, saving each option and keeping the focus on it", async () => {
    const { app } = started;
    await signUpInWindow(app, "settings-keys");
    await openPage(
      app,
      "app://localhost/settings/",
      () => app.execute(`return document.querySelector('[role=radiogroup][aria-label="Time estimates"] [aria-checked=true]')?.textContent || null`),
      "the loaded settings page",
    );
    const press = (key) =>
      app.actions([
        {
          type: "key",
          id: "keyboard",
          actions: [
            { type: "keyDown", value: key },
            { type: "keyUp", value: key },
          ],
        },
      ]);
    const landedOn = async (label, stored) => {
      await waitFor(
        async () => {
          const prefs = (await callServiceInWindow(app, "GET", "/settings/preferences")).body;
          return prefs?.time_estimation_preference === stored || null;
        },
        { what: `${stored} on the service` },
      );
      // Checked, enabled again and holding the keyboard's focus, so the next arrow goes on from it.
      await waitFor(
        () =>
          app.execute(
            `const on = document.activeElement;
            return (on?.getAttribute("role") === "radio" && on.textContent === arguments[0] && on.getAttribute("aria-checked") === "true" && !on.disabled) || null`,
            label,
          ),
        { what: `the focus on the chosen ${label}` },
      );
    };
    await app.execute(
      `[...document.querySelectorAll('[role=radiogroup][aria-label="Time estimates"] [role=radio]')].find((b) => b.textContent === "Normal").focus()`,
    );
    await press("\uE014"); // ArrowRight
    await landedOn("Tight", "aggressive");
    await press("\uE015"); // ArrowDown, round to the first
    await landedOn("Generous", "conservative");
    assert.deepEqual(await pageErrors(app), []);
  });
});
