// What the user is typing when the program goes, typed 0.2 s before each way the program can go: the
// service holds it once the program has ended, the page shows it after a restart, and the tray's icon
// folder has gone with the program. A case: what it seeds, the page it opens, the keys it types there,
// what the service then holds (`stored`, which must say `expected`) and the page that shows it after a
// restart.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { SERVICE_API, callServiceInWindow, makeHome, programOf, registerOutsideWindow, startApp, waitFor } from "./harness.mjs";
import { QUICK_QUITS, trayFolderOf } from "./quitting.mjs";
import { startService } from "../support/service.mjs";

const PASSWORD = "quiet-dusk-3";

export async function readOutside(cookie, path) {
  const res = await fetch(`${SERVICE_API}${path}`, { headers: { cookie } });
  assert.equal(res.status, 200, path);
  return res.json();
}

export function typingAtQuit(title, cases) {
  describe(title, () => {
    let service;
    before(async () => {
      service = await startService({ port: 5066 });
    });
    after(async () => {
      await service?.stop();
    });

    for (const way of QUICK_QUITS)
      for (const typed of cases)
        it(`${way.name}: ${typed.name} is stored, and shown after a restart; the tray's folder is gone`, async () => {
          const email = `quit-field-${Date.now()}-${Math.random().toString(36).slice(2, 8)}@example.test`;
          const cookie = await registerOutsideWindow(email, PASSWORD, "Typist");
          const home = makeHome();
          const app = await startApp({ ...way.options, home });
          let again = null;
          try {
            const signedIn = await callServiceInWindow(app, "POST", "/auth/login", { identifier: email, password: PASSWORD });
            assert.equal(signedIn.status, 200, JSON.stringify(signedIn.body));
            const seeded = await typed.seed(app);
            const program = programOf(app);
            const trayFolder = trayFolderOf(app, program.pid);
            await waitFor(() => existsSync(trayFolder), { what: "the tray's icon folder" });
            await typed.open(app, seeded);
            // The tray's menu as it stands on the page: the quit's press comes 0.2 s after the last key.
            const prepared = await way.prepare(program);

            await typed.keys(app, seeded);
            await sleep(200);
            await way.end(program, prepared, app);
            await waitFor(() => !existsSync(`/proc/${program.pid}`), { what: `process ${program.pid} to end`, timeout: 15000 });

            assert.deepEqual(await typed.stored(cookie, seeded), typed.expected, "the typed text is stored");
            assert.equal(existsSync(trayFolder), false, "the tray's icon folder is left behind");

            await app.endSession();
            again = await app.another();
            await typed.shown(again, seeded);
          } finally {
            await again?.endSession();
            await app.stop();
            home.remove();
          }
        });
  });
}
