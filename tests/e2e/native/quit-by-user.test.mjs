// The user quits while a page's call starts the local daemon: Ctrl-C in the program's terminal, "Quit" in
// the tray, the last window closed. The program ends with 0 every time (see quitting.mjs).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { byClosingTheWindow, bySignal, byTrayQuit, quitRounds } from "./quitting.mjs";

describe("the user quitting while a page's call starts the daemon", () => {
  let rounds;
  before(async () => {
    rounds = await quitRounds({ windowManager: true });
  });
  after(async () => {
    await rounds?.stop();
  });

  it("ends the program with 0 each time", async () => {
    const failures = await rounds.run([bySignal("SIGINT", { group: true, rounds: 5 }), byTrayQuit(5), byClosingTheWindow(5)]);
    assert.deepEqual(failures, []);
  });
});
