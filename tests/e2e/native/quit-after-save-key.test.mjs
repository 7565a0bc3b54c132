// On a day of 2,000 tasks, a line saved with Ctrl+S and another typed while that save is out, the
// program going 0.2 s after the last key: both are stored. The save's reply is read in slices, and the
// save it lets go is what holds the second line.
import assert from "node:assert/strict";

import { callServiceInWindow, caretAtLineEnd, editorLines, openPage } from "./harness.mjs";
import { readOutside, typingAtQuit } from "./typing-at-quit.mjs";

const DAY = 2000;
const CTRL_S = "\uE009s";
const ENTER = "\uE007";

typingAtQuit("typing after Ctrl+S on a long day when the program goes", [
  {
    name: `Ctrl+S, then more typing while it saves, on a day of ${DAY} tasks`,
    async seed(app) {
      const day = await callServiceInWindow(app, "GET", "/tasks/day-sections?timezone=UTC");
      const operations = Array.from({ length: DAY }, (_, i) => ({
        type: "create_task",
        client_temp_id: `tmp-task-${i}`,
        bucket: "today",
        title: `Errand ${String(i + 1).padStart(4, "0")}`,
        is_completed: false,
        scheduled_time: null,
      }));
      const made = await callServiceInWindow(app, "POST", "/tasks/batch-tree-mutate", {
        base_snapshot_at: day.body.server_snapshot_at,
        timezone: "UTC",
        operations,
      });
      assert.equal(made.status, 200, JSON.stringify(made.body).slice(0, 300));
      return {};
    },
    async open(app) {
      await openPage(
        app,
        "app://localhost/today/?taskView=text",
        async () => ((await editorLines(app)).includes("[] Errand 0001") ? true : null),
        "the editor with the day",
      );
      await caretAtLineEnd(app, "Errand 0001");
    },
    // Three sends: the driver drops what follows a release of the modifiers within one.
    async keys(app) {
      await app.type(".cm-content", `${ENTER}Saved with the keys`);
      await app.type(".cm-content", CTRL_S);
      await app.type(".cm-content", `${ENTER}Typed while it saved`);
    },
    // How many tasks the day holds, and those that are no errand.
    expected: [DAY + 2, "Saved with the keys", "Typed while it saved"],
    async stored(cookie) {
      const titles = (await readOutside(cookie, "/tasks/day-sections?timezone=UTC")).today.map((task) => task.title);
      return [titles.length, ...titles.filter((title) => !title.startsWith("Errand "))];
    },
    async shown(app) {
      await openPage(
        app,
        "app://localhost/today/?taskView=text",
        async () => {
          const lines = await editorLines(app);
          return lines.includes("[] Saved with the keys") && lines.includes("[] Typed while it saved") ? true : null;
        },
        "the stored lines in the editor",
      );
    },
  },
]);
