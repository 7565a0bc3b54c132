// A line typed in Today's plain-text mode just before the program goes (0.2 s after the last key, well
// inside the pause the editor waits before it saves) is stored all the same: the quit gives the page its
// moment, and the page sends what is pending. Each way the program can go: the desktop session ending
// (SIGTERM), "Quit" in the tray, the last window closed. Started again, the window shows the line.
import assert from "node:assert/strict";

import { callServiceInWindow, caretAtLineEnd, editorLines, openPage } from "./harness.mjs";
import { readOutside, typingAtQuit } from "./typing-at-quit.mjs";

const TEXT_MODE = "app://localhost/today/?taskView=text";
const ENTER = "\uE006";

typingAtQuit("a line typed just before the program goes", [
  {
    name: "a new line in the plain-text mode",
    async seed(app) {
      assert.equal((await callServiceInWindow(app, "POST", "/tasks", { title: "Seed" })).status, 200);
      return {};
    },
    // The editor open on today's one task, "Seed", with the caret on a new line below it.
    async open(app) {
      await openPage(
        app,
        TEXT_MODE,
        () => app.execute(`return document.querySelector(".cm-content")?.textContent.includes("Seed") || null`),
        "the editor with the seed task",
      );
      await caretAtLineEnd(app, "Seed");
      await app.type(".cm-content", ENTER);
    },
    keys: (app) => app.type(".cm-content", "Water the plants"),
    expected: ["Seed", "Water the plants"],
    async stored(cookie) {
      return (await readOutside(cookie, "/tasks/day-sections?timezone=UTC")).today.map((task) => task.title);
    },
    async shown(app) {
      await openPage(
        app,
        TEXT_MODE,
        async () => ((await editorLines(app)).includes("[] Water the plants") ? true : null),
        "the stored line in the editor after a restart",
      );
    },
  },
]);
