// The focus page in the real window: signed in at app://localhost against the service stand-in, it opens
// on a task's step, starts the round through the service and pauses it, with no script error on the way.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { SERVICE_API as API, assertNoPageErrors, callServiceInWindow, openPage, serviceAndWindow, signUpInWindow, waitFor } from "./harness.mjs";

const textOf = (selector) => `return document.querySelector(${JSON.stringify(selector)})?.textContent ?? null`;

describe("the focus page in the window", () => {
  const started = serviceAndWindow();

  it("opens signed in on a step, starts and pauses the round without a script error", async () => {
    const { app } = started;
    await signUpInWindow(app, "focus-window");
    const task = await callServiceInWindow(app, "POST", "/tasks", { title: "Water the plants" });
    const step = await callServiceInWindow(app, "POST", `/tasks/${task.body?.id}/steps`, { title: "Fill the can" });
    const seeded = { taskId: task.body?.id, stepId: step.body?.id };
    assert.ok(seeded.taskId && seeded.stepId, JSON.stringify([task, step]));

    const heading = await openPage(
      app,
      `app://localhost/focus/?task=${seeded.taskId}&step=${seeded.stepId}&entry=today-task&stepTitle=Fill%20the%20can`,
      () => app.execute(textOf("h1")),
      "the start screen",
    );
    assert.equal(heading, "Fill the can");
    assert.equal(await app.execute(textOf("[data-testid=focus-ring-time]")), "25:00");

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

    await assertNoPageErrors(app);
    assert.match(await app.url(), /^app:\/\/localhost\/focus\/?\?/);
  });

  it("a round it started by itself, from the next-action card, stays paused when paused", async () => {
    const { app } = started;
    const task = await callServiceInWindow(app, "POST", "/tasks", { title: "Tidy the desk" });
    const step = await callServiceInWindow(app, "POST", `/tasks/${task.body?.id}/steps`, { title: "Clear papers" });
    await openPage(
      app,
      `app://localhost/focus/?task=${task.body?.id}&step=${step.body?.id}&entry=hero-next-action`,
      () => app.execute(`return Boolean(document.querySelector("button[aria-label=Pause]"))`),
      "the running round",
    );
    await app.execute(`document.querySelector("button[aria-label=Pause]").click()`);
    await waitFor(() => app.execute(`return Boolean(document.querySelector("button[aria-label=Resume]"))`), { what: "the paused round" });
    await new Promise((resolve) => setTimeout(resolve, 2000));
    assert.equal(await app.execute(`return Boolean(document.querySelector("button[aria-label=Resume]"))`), true);
    const active = await callServiceInWindow(app, "GET", "/focus/sessions/active");
    assert.deepEqual([active.body?.session?.step_id, active.body?.session?.status], [step.body?.id, "paused"]);
    await assertNoPageErrors(app);
  });
});
