// A toast from the page reaches a real notification daemon through the powershell stand-in, with every
// character that the toast script escapes arriving as it was typed.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startApp, startNotificationDaemon, waitFor } from "./harness.mjs";

describe("show_local_notification on a desktop session", () => {
  let app;
  let daemon;

  before(async () => {
    app = await startApp();
    daemon = await startNotificationDaemon(app);
  });
  after(async () => {
    daemon?.stop();
    await app?.stop();
  });

  // The newest notification of ours the daemon has seen, once it has been closed into its history.
  const lastShown = () => daemon.shown()[0] ?? null;

  const cases = [
    {
      name: "the characters the script escapes",
      title: `Say "hi" & 'bye' <now> $HOME \`x\``,
      body: "“Quoted” „low” and ”closing; #1 100%\nsecond line",
    },
    { name: "Chinese text", title: "专注时间到", body: "休息一下，然后开始下一步。" },
  ];
  for (const { name, title, body } of cases) {
    it(`shows ${name} unchanged`, async () => {
      const before = lastShown()?.id ?? 0;
      assert.deepEqual(await app.invoke("show_local_notification", { title, body }), { ok: true, value: { ok: true } });
      const shown = await waitFor(
        () => {
          const last = lastShown();
          return last && last.id > before ? last : null;
        },
        { what: "the notification in the daemon's history" },
      );
      assert.deepEqual({ title: shown.title, body: shown.body }, { title, body });
    });
  }
});
