import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { isAlive } from "../../../agentd/test/support.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";

const DEADLINE_TEXT = "the program did not finish before its deadline and was stopped";

// Hung desktop tools first on PATH, each recording its pid: the clipboard tool ends at the deadline's
// SIGTERM; the notification tool ignores it and holds the command's output until the SIGKILL that
// follows two seconds later. So a call answers 10 s after its arrival (clipboard) or 12 s (notification).
function hungTools(home) {
  const bin = join(home.root, "hanging-bin");
  const pids = join(home.root, "pids");
  mkdirSync(bin, { recursive: true });
  mkdirSync(pids, { recursive: true });
  writeFileSync(join(bin, "xclip"), `#!/bin/sh\ntouch '${pids}'/$$\nexec sleep 100000\n`);
  writeFileSync(join(bin, "notify-send"), `#!/bin/sh\ntrap '' TERM\ntouch '${pids}'/$$\nwhile :; do sleep 1; done\n`);
  for (const tool of ["xclip", "notify-send"]) chmodSync(join(bin, tool), 0o755);
  return { PATH: `${bin}:${process.env.PATH}`, pids };
}

describe("answers that come ten seconds late or more", () => {
  let app;
  let tools;
  before(async () => {
    const home = makeHome();
    tools = hungTools(home);
    app = await startApp({ home, env: { PATH: tools.PATH } });
  });
  after(async () => {
    await app?.stop();
  });

  it("reach the page after 10, 11 and 12 s, round after round, and the window lives on", async () => {
    // A wave: two rounds at once, each a clipboard read at 0 s (answered at 10 s), a clipboard write at
    // 1 s (answered at 11 s) and a notification at 0 s (answered at 12 s), so the page sends nothing for
    // ten seconds before the last answers. Two rounds of each command stay within the threads one command
    // may hold; ten waves make twenty rounds.
    const WAVES = 10;
    const ROUNDS_PER_WAVE = 2;
    for (let wave = 0; wave < WAVES; wave++) {
      const answers = await app.executeAsync(
        `const [rounds, done] = [arguments[0], arguments[arguments.length - 1]];
        const invoke = window.__LARKSPAN__.core.invoke;
        const started = performance.now();
        const timed = (cmd, args) => invoke(cmd, args).then(
          (value) => ({ cmd, ok: true, value, after: performance.now() - started }),
          (error) => ({ cmd, ok: false, error, after: performance.now() - started }));
        const calls = [];
        for (let round = 0; round < rounds; round++) {
          calls.push(timed("get_local_clipboard", {}));
          calls.push(timed("show_local_notification", { title: "t", body: "b" }));
          calls.push(new Promise((resolve) => setTimeout(resolve, 1000)).then(() => timed("set_local_clipboard", { content: "x" })));
        }
        Promise.all(calls).then(done);`,
        ROUNDS_PER_WAVE,
      );
      const byCommand = (cmd) => answers.filter((a) => a.cmd === cmd);
      const expected = [
        ["get_local_clipboard", `clipboard_read_failed:${DEADLINE_TEXT}`, 10000],
        ["set_local_clipboard", `clipboard_write_failed:${DEADLINE_TEXT}`, 11000],
        ["show_local_notification", `notification_failed:${DEADLINE_TEXT}`, 12000],
      ];
      for (const [cmd, error, atLeast] of expected) {
        const got = byCommand(cmd);
        assert.equal(got.length, ROUNDS_PER_WAVE, `wave ${wave}: ${cmd}`);
        for (const answer of got) {
          assert.deepEqual({ ok: answer.ok, error: answer.error }, { ok: false, error }, `wave ${wave}: ${cmd}`);
          assert.ok(answer.after >= atLeast - 100, `wave ${wave}: ${cmd} answered after ${answer.after} ms`);
        }
      }
      // Still the same live window: it answers its own commands.
      assert.deepEqual(await app.invoke("greet", { name: "Ada" }), { ok: true, value: "Hello, Ada! Welcome to Larkspan!" });
    }
    // No tool outlives its command.
    const pids = readdirSync(tools.pids).map(Number);
    assert.equal(pids.length, WAVES * ROUNDS_PER_WAVE * 3);
    await waitFor(() => pids.every((pid) => !isAlive(pid)), { what: "every hung tool to end with its command" });
  });
});
