// The focus page in the real window: signed in at app://localhost against the service stand-in, it opens
// on a task's step, starts the round through the service and pauses it, with no script error on the way.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startService } from "../support/service.mjs";
import { startApp, waitFor } from "./harness.mjs";

const API = "http://127.0.0.1:5066/api/v1";

// Runs in the window: registers a user (the session cookie stays in the web view) and makes a task with
// one step. Answers {taskId, stepId} or {error}.
const SEED = `const [api, email, done] = arguments;
  const token = async () => (await (await fetch(api + "/auth/csrf", { credentials: "include" })).json()).csrf_token;
  const post = async (path, body) => {
    const res = await fetch(api + path, {
      method: "POST", credentials: "include",
      headers: { "content-type": "application/json", "X-CSRF-Token": await token() },
      body: JSON.stringify(body),
    });
    return res.json();
  };
  (async () => {
    await post("/auth/register", { email, password: "steady-focus-3", display_name: "Window" });
    const task = await post("/tasks", { title: "Water the plants" });
    const step = await post("/tasks/" + task.id + "/steps", { title: "Fill the can" });
    done({ taskId: task.id, stepId: step.id });
  })().catch((error) => done({ error: String(error) }));`;

// Collects script errors of the current document from now on.
const WATCH_ERRORS = `window.__focusErrors = [];
  window.addEventListener("error", (e) => window.__focusErrors.push(String(e.message)));
  window.addEventListener("unhandledrejection", (e) => window.__focusErrors.push(String(e.reason)));`;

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
    const seeded = await app.executeAsync(SEED, API, `focus-window-${Date.now()}@example.test`);
    assert.ok(seeded.taskId && seeded.stepId, JSON.stringify(seeded));

    await app.navigate(`app://localhost/focus/?task=${seeded.taskId}&step=${seeded.stepId}&entry=today-task&stepTitle=Fill%20the%20can`);
    const heading = await waitFor(() => app.execute(textOf("h1")), { what: "the start screen" });
    assert.equal(heading, "Fill the can");
    assert.equal(await app.execute(textOf("[data-testid=focus-ring-time]")), "25:00");
    await app.execute(WATCH_ERRORS);

    await app.execute(`[...document.querySelectorAll("button")].filter((b) => b.textContent === "Start focus").pop().click()`);
    await waitFor(() => app.execute(`return [...document.querySelectorAll("button")].some((b) => b.textContent.includes("Finish this step"))`), {
      what: "the session view",
    });
    const active = await app.executeAsync(`const done = arguments[arguments.length - 1];
      fetch(arguments[0] + "/focus/sessions/active", { credentials: "include" }).then((r) => r.json()).then(done, (e) => done(String(e)));`, API);
    assert.deepEqual([active.session.task_id, active.session.step_id, active.session.status], [seeded.taskId, seeded.stepId, "active"]);

    await app.execute(`document.querySelector("button[aria-label=Pause]").click()`);
    await waitFor(() => app.execute(`return Boolean(document.querySelector("button[aria-label=Resume]"))`), { what: "the paused round" });

    const body = await app.execute(`return document.body.innerText`);
    assert.doesNotMatch(body, /Application error/);
    assert.deepEqual(await app.execute(`return window.__focusErrors`), []);
    assert.match(await app.url(), /^app:\/\/localhost\/focus\/?\?/);
  });
});
