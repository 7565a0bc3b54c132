// Later launches of the real program: their links reach the running instance's pages as one event,
// and a launch that cannot hand over says why.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { runToEnd, settleOnQuietPage, startApp, waitFor } from "./harness.mjs";

const MAIN_TITLE = "Larkspan - Task Execution Companion";
describe("links of a later launch", () => {
  let app;
  before(async () => {
    app = await startApp();
    await settleOnQuietPage(app);
    await app.executeAsync(`const done = arguments[arguments.length - 1];
      window.__receivedLinks = [];
      window.__LARKSPAN__.event
        .listen("deep-link://new-url", (event) => window.__receivedLinks.push(event.payload))
        .then(() => done(true));`);
  });
  after(async () => {
    await app?.stop();
  });

  const mainWindows = () => app.windows().filter((w) => w.title === MAIN_TITLE && w.width > 100).length;
  // Same user, display and runtime folder as the running instance; logging on, so a setup would show.
  const later = (args) => runToEnd(args, { ...app.env, LARKSPAN_LOG: "info" });

  it("arrive trimmed and in order as one event; launches without links send none", async () => {
    assert.equal(await waitFor(mainWindows, { what: "the main window" }), 1);
    const launches = [
      ["--foo", "LARKSPAN://Task/1", " larkspan://auth/desktop/callback?code=x ", "https://example.com"],
      ["--foo", "https://example.com/larkspan://x", "larkspan:/", "larkspan"],
      // The bare scheme is a link too; arriving last, it shows that nothing else came in between.
      ["larkspan://"],
    ];
    for (const args of launches) {
      const ended = await later(args);
      assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null }, ended.stderr);
      // Handed over while the application was built: no setup hook, no window of its own.
      assert.ok(!ended.stderr.includes("澜序 Larkspan 启动中"), ended.stderr);
    }

    const received = await waitFor(
      async () => {
        const links = await app.execute("return window.__receivedLinks");
        return links.length >= 2 ? links : null;
      },
      { what: "the forwarded links" },
    );
    assert.deepEqual(received, [["LARKSPAN://Task/1", "larkspan://auth/desktop/callback?code=x"], ["larkspan://"]]);

    // The running instance carries on, still with one window.
    assert.equal(mainWindows(), 1);
    assert.deepEqual(await app.invoke("plugin:os|platform"), { ok: true, value: "linux" });
  });

  describe("a launch that cannot hand over", () => {
    let root;
    before(() => {
      root = mkdtempSync(join(tmpdir(), "larkspan-handoff-"));
    });
    after(() => {
      rmSync(root, { recursive: true, force: true });
    });

    // A runtime folder of its own for each case, so the running instance above is not involved.
    const runtimeDir = (name) => {
      const dir = join(root, name);
      mkdirSync(dir, { mode: 0o700 });
      return dir;
    };
    const launchIn = (dir) => runToEnd(["larkspan://task/1"], { ...app.env, XDG_RUNTIME_DIR: dir });

    it("fails when its instance folder is taken by a file", async () => {
      const dir = runtimeDir("taken");
      writeFileSync(join(dir, "larkspan"), "");
      const ended = await launchIn(dir);
      assert.equal(ended.code, 1);
      assert.match(ended.stderr, /single-instance check failed: .*larkspan is not a folder owned by this user/);
    });

    it("fails when the instance holding the lock does not confirm the launch", async () => {
      const dir = runtimeDir("silent");
      const instanceDir = join(dir, "larkspan");
      mkdirSync(instanceDir, { mode: 0o700 });
      const lockFile = join(instanceDir, "instance.lock");
      writeFileSync(lockFile, "");
      // A stand-in for a running instance that hangs up on every launch without confirming it.
      const silent = createServer((socket) => socket.destroy());
      await new Promise((resolve) => silent.listen(join(instanceDir, "instance.sock"), resolve));
      const holder = spawn("flock", ["--exclusive", lockFile, "sleep", "600"], { stdio: "ignore" });
      try {
        await waitFor(
          () =>
            new Promise((resolve) => {
              const probe = spawn("flock", ["--nonblock", lockFile, "true"], { stdio: "ignore" });
              probe.once("exit", (code) => resolve(code !== 0));
            }),
          { what: "the lock to be held" },
        );
        const ended = await launchIn(dir);
        assert.equal(ended.code, 1);
        assert.match(ended.stderr, /single-instance check failed: the running instance did not confirm the launch/);
      } finally {
        holder.kill();
        silent.close();
      }
    });
  });
});
