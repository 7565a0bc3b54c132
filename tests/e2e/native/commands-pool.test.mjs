import assert from "node:assert/strict";
import { chmodSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { makeHome, startApp, waitFor } from "./harness.mjs";

const DEADLINE_TEXT = "clipboard_read_failed:the program did not finish before its deadline and was stopped";
const REFUSED = /^clipboard_read_failed:task was refused: /;

describe("one kind of work cannot take every thread", () => {
  let app;
  before(async () => {
    // First on PATH: an xclip that hangs, so every clipboard call holds its thread until its deadline.
    const home = makeHome();
    const bin = join(home.root, "hanging-bin");
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, "xclip"), "#!/bin/sh\nexec sleep 100000\n");
    chmodSync(join(bin, "xclip"), 0o755);
    app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}` } });
    assert.equal((await app.invoke("start_local_agent_service")).ok, true);
  });
  after(async () => {
    if (app) await app.invoke("stop_local_agent_service").catch(() => undefined);
    await app?.stop();
  });

  it("answers the daemon's status and the process list while 300 clipboard calls hang and processes are followed", async () => {
    // A process the page follows, many times over: each wait may last minutes.
    const started = await app.invoke("start_local_process", { command: "sleep", args: ["600"] });
    assert.equal(started.ok, true, JSON.stringify(started));
    const processId = started.value.id;
    await app.execute(
      `const invoke = window.__LARKSPAN__.core.invoke;
      window.__waits = [];
      for (let i = 0; i < 40; i++)
        invoke("wait_local_process", { processId: arguments[0] }).then(
          (value) => window.__waits.push({ ok: true, status: value.status }),
          (error) => window.__waits.push({ ok: false, error }));`,
      processId,
    );

    const answered = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
      const invoke = window.__LARKSPAN__.core.invoke;
      const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
      window.__clipboard = [];
      for (let i = 0; i < 300; i++) settle(invoke("get_local_clipboard")).then((answer) => window.__clipboard.push(answer));
      Promise.all([settle(invoke("get_local_agent_status")), settle(invoke("list_local_processes"))]).then(
        ([status, list]) => done({ status, list, clipboardSoFar: window.__clipboard.slice() }));`,
    );
    assert.equal(answered.status.ok, true, JSON.stringify(answered.status));
    assert.equal(answered.status.value.daemon_running, true);
    assert.equal(answered.list.ok, true, JSON.stringify(answered.list));
    assert.ok(answered.list.value.some((p) => p.id === processId && p.status === "running"));
    // Answered before any hung call reached its deadline: what had settled by then was refused at once.
    for (const early of answered.clipboardSoFar) assert.match(early.error, REFUSED);

    // Every clipboard call settles: at its deadline, or refused (at once, or unstarted once its deadline
    // passed in the queue).
    await waitFor(async () => (await app.execute("return window.__clipboard.length")) === 300, {
      timeout: 60000,
      what: "every clipboard call's answer",
    });
    const all = await app.execute("return window.__clipboard");
    for (const answer of all) {
      assert.equal(answer.ok, false);
      assert.ok(answer.error === DEADLINE_TEXT || REFUSED.test(answer.error), answer.error);
    }
    assert.ok(
      all.some((answer) => answer.error === DEADLINE_TEXT),
      "some calls really ran the tool",
    );

    // The followed process's waits are still open, and all end with it.
    assert.equal(await app.execute("return window.__waits.length"), 0);
    assert.equal((await app.invoke("stop_local_process", { processId })).ok, true);
    await waitFor(async () => (await app.execute("return window.__waits.length")) === 40, {
      what: "every wait to end with the process",
    });
    for (const wait of await app.execute("return window.__waits")) assert.equal(wait.ok, true, JSON.stringify(wait));
  });
});
