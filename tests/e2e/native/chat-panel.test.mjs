// The chat panel in the real window: the inbox page at app://localhost, signed in, opens the AI helper
// and the chat streams a reply from the service stand-in on 127.0.0.1:5066; a link in the reply leaves
// the page where it is, and nothing raises an uncaught error. A clear while an older page of history is
// still on its way keeps the conversation cleared when that page lands.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { callServiceInWindow, openPage, pageErrors, serviceAndWindow, signUpInWindow, waitFor } from "./harness.mjs";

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

  it("keeps a cleared conversation cleared when an older page of history lands after the clear", async () => {
    const { app } = started;
    // More turns than one page of history holds (the first test left one), each finished before the next.
    for (let i = 1; i <= 11; i += 1) {
      const created = await callServiceInWindow(app, "POST", "/chat/turns", { message: `Seeded question ${i}` });
      assert.equal(created.status, 201, JSON.stringify(created.body));
      await waitFor(
        async () => {
          const turn = await callServiceInWindow(app, "GET", `/chat/turns/${created.body.turn_id}`);
          return turn.body?.status === "completed" || null;
        },
        { what: `seeded turn ${i} to finish`, timeout: 60000 },
      );
    }

    await openPage(
      app,
      "app://localhost/inbox/",
      () => app.execute(`return [...document.querySelectorAll("#aiFabDesktop, #aiFabMobile")].some((b) => b.getClientRects().length > 0) || null`),
      "the AI button",
    );
    // The older page is held in the page until the test lets it through.
    await app.execute(`const real = window.fetch;
      let release;
      const gate = new Promise((resolve) => (release = resolve));
      window.__olderAsked = false;
      window.__olderLanded = false;
      window.__releaseOlder = release;
      window.fetch = (input, init) => {
        const url = String(input instanceof Request ? input.url : input);
        if (!url.includes("/chat/history") || !url.includes("before_id=")) return real(input, init);
        window.__olderAsked = true;
        return gate.then(() => real(input, init)).then((response) => {
          // Set once the page's own handlers have had the answer and two frames were drawn.
          response.clone().text().then(() => requestAnimationFrame(() => requestAnimationFrame(() => (window.__olderLanded = true))));
          return response;
        });
      };`);
    await app.execute(`const fab = [...document.querySelectorAll("#aiFabDesktop, #aiFabMobile")].find((b) => b.getClientRects().length > 0);
      fab.focus(); fab.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));`);
    const messages = `[...document.querySelectorAll("[data-testid=quick-chat-panel] [data-testid=chat-message]")]`;
    await waitFor(() => app.execute(`return ${messages}.length === 20 || null`), { what: "the newest page of the history" });

    await waitFor(
      () =>
        app.execute(`const list = document.querySelector("[data-testid=quick-chat-panel] [data-testid=chat-messages]");
          list.scrollTop = 0; list.dispatchEvent(new Event("scroll"));
          return window.__olderAsked || null;`),
      { what: "the older page to be asked for" },
    );
    await app.click(`[data-testid=quick-chat-panel] button[aria-label="Clear chat history"]`);
    const welcomeOnly = () =>
      app.execute(`const shown = ${messages};
        return shown.length === 1 && /your action assistant/.test(shown[0].textContent) || null;`);
    await waitFor(welcomeOnly, { what: "the conversation to be cleared" });

    await app.execute(`window.__releaseOlder()`);
    await waitFor(() => app.execute(`return window.__olderLanded || null`), { what: "the older page to land" });
    assert.equal(await welcomeOnly(), true, "the cleared conversation came back");
    assert.equal(await app.execute(`return document.querySelector("[data-testid=quick-chat-panel]").textContent.includes("Loading more...")`), false);
    assert.deepEqual(await pageErrors(app), []);
  });
});
