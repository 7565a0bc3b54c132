// The task list, the inbox and a task's own page in the real window: each opens signed in at
// app://localhost, shows the account's data from the service stand-in on 127.0.0.1:5066, and raises no
// uncaught error. The task page is reached under its real id, which the shell serves from the page's one
// export.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startService } from "../support/service.mjs";
import { startApp, waitFor } from "./harness.mjs";

const API = "http://127.0.0.1:5066/api/v1";

const watchErrors = `window.__pageErrors = [];
  window.addEventListener("error", (e) => window.__pageErrors.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => window.__pageErrors.push(String(e.reason)));`;

describe("the task pages in the window", () => {
  let service;
  let app;
  let taskId;
  before(async () => {
    service = await startService({ port: 5066 });
    app = await startApp();
    // The account is made from the app origin, so the window holds its session.
    const seeded = await app.executeAsync(
      `const [api, email, done] = arguments;
      (async () => {
        // Signing up starts a session with a token of its own, so the token is asked again after it.
        const token = async () => (await (await fetch(api + "/auth/csrf", { credentials: "include" })).json()).csrf_token;
        let csrf = await token();
        const post = async (path, body) => (await fetch(api + path, {
          method: "POST", credentials: "include",
          headers: { "content-type": "application/json", "X-CSRF-Token": csrf },
          body: JSON.stringify(body),
        })).json();
        await post("/auth/register", { email, password: "quiet-dusk-3", display_name: "Window" });
        csrf = await token();
        await post("/inbox", { content: "Call the bank" });
        const made = await post("/tasks/decompose", { title: "Write the quarterly report", density: 1 });
        done(made.task.id);
      })().catch((error) => done("error: " + String(error)));`,
      API,
      `tasks-${Date.now()}@example.test`,
    );
    assert.doesNotMatch(seeded, /^error/);
    taskId = seeded;
  });
  after(async () => {
    await app?.stop();
    await service?.stop();
  });

  const pageText = () => app.execute(`return document.querySelector("main")?.innerText || null`);

  for (const [name, path, expected] of [
    ["task list", () => "app://localhost/tasks/", /Write the quarterly report/],
    ["inbox", () => "app://localhost/inbox/", /Call the bank/],
    ["task page", () => `app://localhost/task/${taskId}?from=tasks`, /Breakdown depth/],
  ]) {
    it(`opens the ${name} signed in with no uncaught error`, async () => {
      await app.navigate(path());
      await app.execute(watchErrors);
      const text = await waitFor(async () => {
        const shown = await pageText();
        return shown && expected.test(shown) ? shown : null;
      }, { what: `the ${name} with its data` });
      assert.match(text, expected);
      assert.equal(await app.url(), path());
      if (name === "task page") {
        const steps = await app.execute(`return document.querySelectorAll("li[data-step-id]").length`);
        assert.equal(steps, 4);
      }
      assert.deepEqual(await app.execute("return window.__pageErrors"), []);
    });
  }
});
