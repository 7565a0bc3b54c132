// The desktop session ending or a service manager stopping the program (SIGTERM, SIGHUP) while a page's
// call starts the local daemon: the program ends with 0 every time, and no web process is started again
// on the way out (see quitting.mjs).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { bySignal, quitRounds } from "./quitting.mjs";

describe("a stop signal while a page's call starts the daemon", () => {
  let rounds;
  before(async () => {
    rounds = await quitRounds();
  });
  after(async () => {
    await rounds?.stop();
  });

  it("ends the program with 0 in each of 20 rounds a signal", async () => {
    const failures = await rounds.run([bySignal("SIGTERM", { rounds: 20 }), bySignal("SIGHUP", { group: true, rounds: 20 })]);
    assert.deepEqual(failures, []);
  });
});
