// A toast from the page reaches a real notification daemon through the powershell stand-in, with every
// character that the toast script escapes arriving as it was typed.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { busCall, programOf, startApp, waitFor } from "./harness.mjs";

describe("show_local_notification on a desktop session", () => {
  let app;
  let daemon;
  let busEnv;
  const onBus = (program, ...args) => execFileSync(program, args, { env: busEnv, stdio: ["ignore", "pipe", "pipe"] }).toString();

  before(async () => {
    app = await startApp();
    busEnv = { ...app.env, DBUS_SESSION_BUS_ADDRESS: programOf(app).busAddress };
    daemon = spawn("dunst", [], { env: busEnv, stdio: "ignore", detached: true });
    await waitFor(
      () =>
        busCall(busEnv.DBUS_SESSION_BUS_ADDRESS, "org.freedesktop.DBus", "/org/freedesktop/DBus",
          "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.Notifications").includes("true"),
      { what: "the notification daemon on the session bus" },
    );
  });
  after(async () => {
    try {
      process.kill(-daemon.pid, "SIGKILL");
    } catch {}
    await app?.stop();
  });

  // The newest notification of ours the daemon has seen, once it has been closed into its history.
  const lastShown = () => {
    onBus("dunstctl", "close-all");
    const [entries] = JSON.parse(onBus("dunstctl", "history")).data;
    const ours = entries.filter((entry) => entry.appname.data === "Larkspan").sort((a, b) => b.id.data - a.id.data);
    return ours.length ? { title: ours[0].summary.data, body: ours[0].body.data, id: ours[0].id.data } : null;
  };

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
