// A task's title and a step's title, fields that save when they are left, with the caret still in them
// when the program goes: what was typed is stored all the same.
import assert from "node:assert/strict";

import { callServiceInWindow, openPage } from "./harness.mjs";
import { readOutside, typingAtQuit } from "./typing-at-quit.mjs";

// A field the page has rendered with `value` and React has taken over.
const fieldShowing = (app, selector, value) => () =>
  app.execute(
    `const field = document.querySelector(arguments[0]);
    return (field && field.value === arguments[1] && Object.keys(field).some((key) => key.startsWith("__reactProps$"))) || null;`,
    selector,
    value,
  );

typingAtQuit("a title being typed when the program goes", [
  {
    name: "a task's title, the caret still in it",
    async seed(app) {
      const task = await callServiceInWindow(app, "POST", "/tasks", { title: "Water the plants" });
      assert.equal(task.status, 200);
      return { taskId: task.body.id };
    },
    async open(app, { taskId }) {
      await openPage(app, `app://localhost/task/${taskId}/`, fieldShowing(app, 'textarea[aria-label="Task title"]', "Water the plants"), "the task's title");
    },
    keys: (app) => app.type('textarea[aria-label="Task title"]', " on the balcony"),
    expected: "Water the plants on the balcony",
    async stored(cookie, { taskId }) {
      return (await readOutside(cookie, `/tasks/${taskId}`)).title;
    },
    async shown(app, { taskId }) {
      const field = 'textarea[aria-label="Task title"]';
      await openPage(app, `app://localhost/task/${taskId}/`, fieldShowing(app, field, "Water the plants on the balcony"), "the stored title");
    },
  },
  {
    name: "a step's title, the caret still in it",
    async seed(app) {
      const task = await callServiceInWindow(app, "POST", "/tasks", { title: "Water the plants" });
      assert.equal(task.status, 200);
      const step = await callServiceInWindow(app, "POST", `/tasks/${task.body.id}/steps`, { title: "Fill the can", min_density: 0 });
      assert.ok(step.status < 300, JSON.stringify(step.body));
      return { taskId: task.body.id };
    },
    async open(app, { taskId }) {
      await openPage(app, `app://localhost/task/${taskId}/`, fieldShowing(app, 'textarea[aria-label="Step title"]', "Fill the can"), "the step's title");
    },
    keys: (app) => app.type('textarea[aria-label="Step title"]', " with rain water"),
    expected: ["Fill the can with rain water"],
    async stored(cookie, { taskId }) {
      return (await readOutside(cookie, `/tasks/${taskId}`)).steps.map((step) => step.title);
    },
    async shown(app, { taskId }) {
      const field = 'textarea[aria-label="Step title"]';
      await openPage(app, `app://localhost/task/${taskId}/`, fieldShowing(app, field, "Fill the can with rain water"), "the stored step title");
    },
  },
]);
