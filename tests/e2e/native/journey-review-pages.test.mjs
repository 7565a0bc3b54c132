// The journeys tab, a journey's own page and the weekly review in the real window: each opens signed in
// at app://localhost with the account's data from the service stand-in on 127.0.0.1:5066 and raises no
// uncaught error. The journey page is reached under its real id, which the shell serves from the page's
// one export.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";

import { callServiceInWindow, openPage, pageErrors, serviceAndWindow, signUpInWindow, textMatching } from "./harness.mjs";

describe("the journey and review pages in the window", () => {
  const started = serviceAndWindow();
  let app;
  let journeyId;
  before(async () => {
    app = started.app;
    // The account is made from the app origin, so the window holds its session.
    await signUpInWindow(app, "journeys");
    const journey = (await callServiceInWindow(app, "POST", "/journeys", { title: "Window garden", category: "life", generate_initial_stage: true })).body;
    const task = (
      await callServiceInWindow(app, "POST", `/journeys/stages/${journey?.stages?.[0]?.id}/tasks`, { title: "Water the basil", task_type: "checkin" })
    ).body;
    const record = await callServiceInWindow(app, "POST", `/tasks/${task?.id}/records`, { result_status: "completed" });
    assert.ok(record.status < 300, JSON.stringify([journey, task, record]));
    journeyId = journey.id;
  });

  for (const [name, path, expected] of [
    ["journeys tab", () => "app://localhost/inbox/?tab=journeys", /Window garden/],
    ["journey page", () => `app://localhost/journeys/${journeyId}`, /Water the basil/],
    ["weekly review", () => "app://localhost/review/", /First honest update/],
  ]) {
    it(`opens the ${name} signed in with no uncaught error`, async () => {
      const text = await openPage(app, path(), textMatching(app, "body", expected), `the ${name} with its data`);
      assert.match(text, expected);
      assert.equal(await app.url(), path());
      assert.deepEqual(await pageErrors(app), []);
    });
  }
});
