import assert from "node:assert/strict";
import { chmodSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { isAlive } from "../../../agentd/test/support.mjs";
import { makeHome, startApp, waitFor } from "./harness.mjs";

describe("a clipboard tool that never exits", () => {
  let app;
  let pidFile;
  before(async () => {
    // First on PATH: an xclip that records its pid and hangs, so the powershell stand-in hangs on it.
    const home = makeHome();
    const bin = join(home.root, "hanging-bin");
    mkdirSync(bin, { recursive: true });
    pidFile = join(home.root, "xclip.pid");
    writeFileSync(join(bin, "xclip"), `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 100000\n`);
    chmodSync(join(bin, "xclip"), 0o755);
    app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}` } });
  });
  after(async () => {
    await app?.stop();
  });

  it("rejects the clipboard command at its deadline while a quick command answers, and leaves no tool behind", async () => {
    const greeted = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const invoke = window.__LARKSPAN__.core.invoke;
      window.__clipboardCall = { settled: false };
      invoke("get_local_clipboard").then(
        (value) => Object.assign(window.__clipboardCall, { settled: true, ok: true, value }),
        (error) => Object.assign(window.__clipboardCall, { settled: true, ok: false, error }));
      invoke("greet", { name: "Ada" }).then((value) => done({ value, clipboardSettled: window.__clipboardCall.settled }));`);
    assert.deepEqual(greeted, { value: "Hello, Ada! Welcome to Larkspan!", clipboardSettled: false });

    // The tool really started and hangs; the command's deadline (seconds) ends it.
    await waitFor(
      () => {
        try {
          return isAlive(Number(readFileSync(pidFile, "utf8")));
        } catch {
          return false;
        }
      },
      { what: "the hanging clipboard tool" },
    );
    const toolPid = Number(readFileSync(pidFile, "utf8"));
    await waitFor(async () => (await app.execute("return window.__clipboardCall.settled")) === true, {
      timeout: 90000,
      what: "the clipboard command's answer",
    });
    assert.deepEqual(await app.execute("return window.__clipboardCall"), {
      settled: true,
      ok: false,
      error: "clipboard_read_failed:the program did not finish before its deadline and was stopped",
    });
    await waitFor(() => !isAlive(toolPid), { what: "the clipboard tool to end with its command" });

    // The window still answers its own commands afterwards.
    assert.deepEqual(await app.invoke("greet", { name: "Bo" }), { ok: true, value: "Hello, Bo! Welcome to Larkspan!" });
  });
});
