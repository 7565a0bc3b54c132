// The journeys tab, a journey's own page and the weekly review in the real window: each opens signed in
// at app://localhost with the account's data from the service stand-in on 127.0.0.1:5066 and raises no
// uncaught error. The journey page is reached under its real id, which the shell serves from the page's
// one export.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startService } from "../support/service.mjs";
import { startApp, waitFor } from "./harness.mjs";

const API = "http://127.0.0.1:5066/api/v1";

const watchErrors = `window.__pageErrors = [];
  window.addEventListener("error", (e) => window.__pageErrors.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => window.__pageErrors.push(String(e.reason)));`;

describe("the journey and review pages in the window", () => {
  let service;
  let app;
  let journeyId;
  before(async () => {
    service = await startService({ port: 5066 });
    app = await startApp();
    // The account is made from the app origin, so the window holds its session.
    const seeded = await app.executeAsync(
      `const [api, email, done] = arguments;
      (async () => {
        const token = async () => (await (await fetch(api + "/auth/csrf", { credentials: "include" })).json()).csrf_token;
        let csrf = await token();
        const post = async (path, body) => (await fetch(api + path, {
          method: "POST", credentials: "include",
          headers: { "content-type": "application/json", "X-CSRF-Token": csrf },
          body: JSON.stringify(body),
        })).json();
        await post("/auth/register", { email, password: "quiet-dusk-3", display_name: "Window" });
        csrf = await token();
        const journey = await post("/journeys", { title: "Window garden", category: "life", generate_initial_stage: true });
        const task = await post("/journeys/stages/" + journey.stages[0].id + "/tasks", { title: "Water the basil", task_type: "checkin" });
        await post("/tasks/" + task.id + "/records", { result_status: "completed" });
        done(journey.id);
      })().catch((error) => done("error: " + String(error)));`,
      API,
      `journeys-${Date.now()}@example.test`,
    );
    assert.doesNotMatch(seeded, /^error/);
    journeyId = seeded;
  });
  after(async () => {
    await app?.stop();
    await service?.stop();
  });

  const pageText = () => app.execute(`return document.body?.innerText || null`);

  for (const [name, path, expected] of [
    ["journeys tab", () => "app://localhost/inbox/?tab=journeys", /Window garden/],
    ["journey page", () => `app://localhost/journeys/${journeyId}`, /Water the basil/],
    ["weekly review", () => "app://localhost/review/", /First honest update/],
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
      assert.deepEqual(await app.execute("return window.__pageErrors"), []);
    });
  }
});
