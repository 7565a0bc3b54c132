// The Today page in the real window: it loads signed in at app://localhost and its plain-text editor
// takes typed text, which the page then saves to the service stand-in on 127.0.0.1:5066.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { SERVICE_API as API, callServiceInWindow, openPage, pageErrors, serviceAndWindow, signUpInWindow, waitFor } from "./harness.mjs";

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
    await app.execute(`const line = [...document.querySelectorAll(".cm-line")].find((l) => l.textContent.includes("Water the plants"));
      const range = document.createRange(); range.selectNodeContents(line); range.collapse(false);
      const sel = window.getSelection(); sel.removeAllRanges(); sel.addRange(range);
      document.querySelector(".cm-content").focus();`);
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
    );
    assert.deepEqual(titles, ["Water the plants", "Call the landlord"]);
    errors.push(...(await pageErrors(app)));
    assert.deepEqual(errors, []);
  });
});
