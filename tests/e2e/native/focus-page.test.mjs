// The focus page in the real window: signed in at app://localhost against the service stand-in, it opens
// on a task's step, starts the round through the service and pauses it, with no script error on the way.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startService } from "../support/service.mjs";
import { SERVICE_API as API, callServiceInWindow, pageErrors, signUpInWindow, startApp, waitFor, watchPageErrors } from "./harness.mjs";

const textOf = (selector) => `return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`;

describe("the focus page in the window", () => {
  let service;
  let app;
  before(async () => {
    service = await startService({ port: 5066 });
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    await service?.stop();
  });

  it("opens signed in on a step, starts and pauses the round without a script error", async () => {
    await signUpInWindow(app, "focus-window");
    const task = await callServiceInWindow(app, "POST", "/tasks", { title: "Water the plants" });
    const step = await callServiceInWindow(app, "POST", `/tasks/${task.body?.id}/steps`, { title: "Fill the can" });
    const seeded = { taskId: task.body?.id, stepId: step.body?.id };
    assert.ok(seeded.taskId && seeded.stepId, JSON.stringify([task, step]));

    await app.navigate(`app://localhost/focus/?task=${seeded.taskId}&step=${seeded.stepId}&entry=today-task&stepTitle=Fill%20the%20can`);
    const heading = await waitFor(() => app.execute(textOf("h1")), { what: "the start screen" });
    assert.equal(heading, "Fill the can");
    assert.equal(await app.execute(textOf("[data-testid=focus-ring-time]")), "25:00");
    await watchPageErrors(app);

    await app.execute(`[...document.querySelectorAll("button")].filter((b) => b.textContent === "Start focus").pop().click()`);
    await waitFor(() => app.execute(`return [...document.querySelectorAll("button")].some((b) => b.textContent.includes("Finish this step"))`), {
      what: "the session view",
    });
    const active = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
      fetch(arguments[0] + "/focus/sessions/active", { credentials: "include" }).then((r) => r.json()).then(done, (e) => done(String(e)));`,
      API,
    );
    assert.deepEqual([active.session.task_id, active.session.step_id, active.session.status], [seeded.taskId, seeded.stepId, "active"]);

    await app.execute(`document.querySelector("button[aria-label=Pause]").click()`);
    await waitFor(() => app.execute(`return Boolean(document.querySelector("button[aria-label=Resume]"))`), { what: "the paused round" });

    const body = await app.execute(`return document.body.innerText`);
    assert.doesNotMatch(body, /Application error/);
    assert.deepEqual(await pageErrors(app), []);
    assert.match(await app.url(), /^app:\/\/localhost\/focus\/?\?/);
  });
});
