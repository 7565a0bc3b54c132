// A line typed in Today's plain-text mode just before the program goes (0.2 s after the last key, well
// inside the pause the editor waits before it saves) is stored all the same: the quit gives the page its
// moment, and the page sends what is pending. Each way the program can go: the desktop session ending
// (SIGTERM), "Quit" in the tray, the last window closed. Started again, the window shows the line.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import {
  SERVICE_API,
  callServiceInWindow,
  caretAtLineEnd,
  editorLines,
  makeHome,
  openPage,
  programOf,
  registerOutsideWindow,
  startApp,
  waitFor,
} from "./harness.mjs";
import { QUICK_QUITS } from "./quitting.mjs";
import { startService } from "../support/service.mjs";

const PASSWORD = "quiet-dusk-3";
const TEXT_MODE = "app://localhost/today/?taskView=text";

// Today's titles as the service holds them, read from outside the window.
async function storedTitles(cookie) {
  const res = await fetch(`${SERVICE_API}/tasks/day-sections?timezone=UTC`, { headers: { cookie } });
  assert.equal(res.status, 200);
  return (await res.json()).today.map((task) => task.title);
}

const gone = (pid) => waitFor(() => !existsSync(`/proc/${pid}`), { what: `process ${pid} to end`, timeout: 15000 });

// The editor open on today's one task, "Seed", with the caret on a new line below it.
async function newLineUnderSeed(app) {
  await openPage(
    app,
    TEXT_MODE,
    () => app.execute(`return document.querySelector(".cm-content")?.textContent.includes("Seed") || null`),
    "the editor with the seed task",
  );
  await caretAtLineEnd(app, "Seed");
  await app.type(".cm-content", "\uE006");
}

describe("a line typed just before the program goes", () => {
  let service;
  before(async () => {
    service = await startService({ port: 5066 });
  });
  after(async () => {
    await service?.stop();
  });

  for (const way of QUICK_QUITS) {
    it(`${way.name}: the line is stored, and shown after a restart`, async () => {
      const email = `quit-typed-${Date.now()}-${Math.random().toString(36).slice(2, 8)}@example.test`;
      const cookie = await registerOutsideWindow(email, PASSWORD, "Typist");
      const home = makeHome();
      const app = await startApp({ ...way.options, home });
      let again = null;
      try {
        const signedIn = await callServiceInWindow(app, "POST", "/auth/login", { identifier: email, password: PASSWORD });
        assert.equal(signedIn.status, 200, JSON.stringify(signedIn.body));
        assert.equal((await callServiceInWindow(app, "POST", "/tasks", { title: "Seed" })).status, 200);
        await newLineUnderSeed(app);
        const program = programOf(app);
        const prepared = await way.prepare(program);

        await app.type(".cm-content", "Water the plants");
        await sleep(200);
        await way.end(program, prepared, app);
        await gone(program.pid);

        assert.deepEqual(await storedTitles(cookie), ["Seed", "Water the plants"]);

        // Started again on the same home: the window, still signed in, shows the stored line.
        await app.endSession();
        again = await app.another();
        await openPage(
          again,
          TEXT_MODE,
          async () => ((await editorLines(again)).includes("[] Water the plants") ? true : null),
          "the stored line in the editor after a restart",
        );
        assert.deepEqual(await storedTitles(cookie), ["Seed", "Water the plants"]);
      } finally {
        await again?.endSession();
        await app.stop();
        home.remove();
      }
    });
  }
});
