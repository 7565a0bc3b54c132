// The task list, the inbox and a task's own page in the real window: each opens signed in at
// app://localhost, shows the account's data from the service stand-in on 127.0.0.1:5066, and raises no
// uncaught error. The task page is reached under its real id, which the shell serves from the page's one
// export.
import assert from "node:assert/strict";
import { before, describe, it } from "node:test";

import { callServiceInWindow, openPage, pageErrors, serviceAndWindow, signUpInWindow, textMatching } from "./harness.mjs";

describe("the task pages in the window", () => {
  const started = serviceAndWindow();
  let app;
  let taskId;
  before(async () => {
    app = started.app;
    // The account is made from the app origin, so the window holds its session.
    await signUpInWindow(app, "tasks");
    await callServiceInWindow(app, "POST", "/inbox", { content: "Call the bank" });
    const made = await callServiceInWindow(app, "POST", "/tasks/decompose", { title: "Write the quarterly report", density: 1 });
    taskId = made.body?.task?.id;
    assert.ok(taskId, JSON.stringify(made));
  });

  for (const [name, path, expected] of [
    ["task list", () => "app://localhost/tasks/", /Write the quarterly report/],
    ["inbox", () => "app://localhost/inbox/", /Call the bank/],
    ["task page", () => `app://localhost/task/${taskId}?from=tasks`, /Breakdown depth/],
  ]) {
    it(`opens the ${name} signed in with no uncaught error`, async () => {
      const text = await openPage(app, path(), textMatching(app, "main", expected), `the ${name} with its data`);
      assert.match(text, expected);
      assert.equal(await app.url(), path());
      if (name === "task page") {
        const steps = await app.execute(`return document.querySelectorAll("li[data-step-id]").length`);
        assert.equal(steps, 4);
      }
      assert.deepEqual(await pageErrors(app), []);
    });
  }
});
