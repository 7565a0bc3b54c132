// The Today top bar in the real window: it opens signed in at app://localhost with its notification bell,
// and a task reminder the service raises when the task's time comes reaches a real notification daemon
// through the shell's notification plugin.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { callServiceInWindow, openPage, pageErrors, serviceAndWindow, signUpInWindow, startNotificationDaemon, waitFor } from "./harness.mjs";

describe("the notification centre in the window", () => {
  const started = serviceAndWindow();
  let app;
  let daemon;

  before(async () => {
    app = started.app;
    daemon = await startNotificationDaemon(app);
  });
  after(() => daemon?.stop());

  it("opens Today with the bell, and a task reminder reaches the desktop", async () => {
    await signUpInWindow(app, "notif");
    await openPage(
      app,
      "app://localhost/today/",
      () => app.execute(`return document.querySelector("#notificationBell") ? true : null`),
      "the notification bell",
    );
    // The stream is open once the dropdown has said so; give the reminder a time just ahead.
    const created = await callServiceInWindow(app, "POST", "/tasks", { title: "Water the plants" });
    assert.equal(created.status, 200, JSON.stringify(created));
    const at = new Date(Date.now() + 3000).toISOString();
    assert.equal((await callServiceInWindow(app, "PATCH", `/tasks/${created.body.id}`, { scheduled_at: at })).status, 200);

    const reminder = await waitFor(() => daemon.shown().find((entry) => entry.title === "Water the plants") ?? null, {
      what: "the reminder in the daemon's history",
      timeout: 30000,
    });
    assert.equal(reminder.body, "Your task is about to start.");
    const badge = await waitFor(() => app.execute(`return document.querySelector("[data-testid=notification-badge]")?.textContent || null`), {
      what: "the unread badge",
    });
    assert.equal(badge, "1");
    assert.deepEqual(await pageErrors(app), []);
  });
});
