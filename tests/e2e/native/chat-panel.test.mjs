// The chat panel in the real window: the inbox page at app://localhost, signed in, opens the AI helper
// and the chat streams a reply from the service stand-in on 127.0.0.1:5066; a link in the reply leaves
// the page where it is, and nothing raises an uncaught error.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { openPage, pageErrors, serviceAndWindow, signUpInWindow, waitFor } from "./harness.mjs";

describe("the chat panel in the window", () => {
  const started = serviceAndWindow();

  it("opens signed in from the inbox's AI button and streams a reply", async () => {
    const { app } = started;
    await signUpInWindow(app, "chat");

    await openPage(
      app,
      "app://localhost/inbox/",
      () => app.execute(`return [...document.querySelectorAll("#aiFabDesktop, #aiFabMobile")].some((b) => b.getClientRects().length > 0) || null`),
      "the AI button",
    );
    // A keyboard press opens the chat tab at once (a click waits to tell a double click apart).
    await app.execute(`const fab = [...document.querySelectorAll("#aiFabDesktop, #aiFabMobile")].find((b) => b.getClientRects().length > 0);
      fab.focus(); fab.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));`);
    const welcome = await waitFor(
      () =>
        app.execute(`const panel = document.querySelector("[data-testid=quick-chat-panel]");
        if (!panel || panel.getClientRects().length === 0) return null;
        return panel.querySelector("[data-testid=chat-message][data-role=assistant]")?.textContent || null;`),
      { what: "the chat panel with its welcome" },
    );
    assert.match(welcome, /your action assistant/);

    await app.execute(`document.querySelector("[data-testid=quick-chat-panel] textarea").focus()`);
    await app.type("[data-testid=quick-chat-panel] textarea", "Help me start https://example.com/tips\uE007");
    const reply = await waitFor(
      () =>
        app.execute(`const list = document.querySelectorAll("[data-testid=chat-message][data-role=assistant]");
        const last = list[list.length - 1];
        return list.length >= 2 && last.getAttribute("data-delivery-status") === "completed" ? last.textContent : null;`),
      { what: "the finished reply", timeout: 60000 },
    );
    assert.match(reply, /Got it\. You wrote: “Help me start https:\/\/example\.com\/tips”/);

    // The reply's link goes to the opener, never to this window.
    const before = await app.url();
    await app.execute(`const links = document.querySelectorAll("[data-testid=chat-message][data-role=assistant] a[href^='https://example.com']");
      links[links.length - 1].click();`);
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await app.url(), before);
    assert.deepEqual(await pageErrors(app), []);
  });
});
