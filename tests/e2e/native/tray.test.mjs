// The tray menu as a panel sees it: read and clicked over the session bus, relabelled through the
// page's bridge; and the start-up log lines of a program started on its own.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { BINARY, clickUntil, findTrayMenu, makeHome, programOf, settleOnQuietPage, startApp, startDisplay, waitFor, waitForLabels } from "./harness.mjs";

const CHINESE = ["显示窗口", "退出"];
const FRENCH = ["Afficher la fenetre", "Quitter"];
const STARTING = "澜序 Larkspan 启动中...";
const STARTED = "澜序 Larkspan 启动完成";
// Starts the program itself (no driver) on its own display and session bus, to see its standard
// error and exit code.
async function launch(extraEnv) {
  const display = await startDisplay();
  const home = makeHome();
  // Its own process group, so helpers the bus activates go with it.
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
    detached: true,
  });
  let printed = "";
  bus.stdout.on("data", (chunk) => (printed += chunk));
  const stopAll = async () => {
    try {
      process.kill(-bus.pid, "SIGKILL");
    } catch {}
    bus.stdout.destroy();
    await display.stop();
    home.remove();
  };
  try {
    await waitFor(() => printed.includes("\n"), { what: "the session bus" });
  } catch (error) {
    await stopAll();
    throw error;
  }
  const busAddress = printed.trim();
  const env = {
    ...process.env,
    ...home.env,
    DISPLAY: display.display,
    DBUS_SESSION_BUS_ADDRESS: busAddress,
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
  };
  for (const name of ["LARKSPAN_LOG", "LARKSPAN_LOG_STYLE", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"]) delete env[name];
  Object.assign(env, extraEnv);
  const child = spawn(BINARY, [], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => (stderr += chunk));
  const exit = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
  return {
    pid: child.pid,
    busAddress,
    exit,
    exited: () => child.exitCode !== null || child.signalCode !== null,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        await exit;
      }
      await stopAll();
    },
  };
}

describe("the tray menu under the page's bridge", () => {
  let app;
  let tray;
  before(async () => {
    app = await startApp({ env: { LANGUAGE: "zh_CN:en_US" } });
    const program = programOf(app);
    tray = await findTrayMenu(program.busAddress, program.pid);
  });
  after(async () => {
    await app?.stop();
  });

  // The interface itself sets the shell locale on every load ("en-US" first, then the language it
  // adopts), so where the labels stand when the driver moves to the quiet page is a matter of timing.
  // Only what follows the move is checked here; the language at start-up is checked on a program
  // whose page is left to finish (below).
  it("is relabelled by set_shell_locale, which get_shell_locale then answers", async () => {
    await settleOnQuietPage(app);

    assert.deepEqual(await app.invoke("set_shell_locale", { locale: "fr" }), { ok: true, value: { ok: true, locale: "fr-FR" } });
    await waitForLabels(tray, FRENCH);
    assert.deepEqual(await app.invoke("get_shell_locale"), { ok: true, value: "fr-FR" });

    assert.deepEqual(await app.invoke("set_shell_locale", { locale: " zh_TW " }), { ok: true, value: { ok: true, locale: "zh-CN" } });
    await waitForLabels(tray, CHINESE);
    assert.deepEqual(await app.invoke("get_shell_locale"), { ok: true, value: "zh-CN" });
  });
});

describe("start-up lines and quitting from the tray", () => {
  const cases = [
    { name: "with the log filter at info", env: { LARKSPAN_LOG: "info" }, logged: true },
    { name: "without a log filter", env: {}, logged: false },
  ];
  for (const { name, env, logged } of cases) {
    it(`${name}: starts in Chinese, and "退出" ends the program with 0`, async () => {
      const program = await launch({ LANG: "zh_CN.UTF-8", ...env });
      try {
        const menu = await findTrayMenu(program.busAddress, program.pid);
        await waitForLabels(menu, CHINESE);
        await clickUntil(menu, "退出", program.exited);
        assert.deepEqual(await program.exit, { code: 0, signal: null });

        const lines = program.stderr();
        if (logged) {
          const starting = lines.indexOf(STARTING);
          assert.ok(starting >= 0, lines);
          assert.ok(lines.indexOf(STARTED) > starting, lines);
          assert.match(lines, /user requested quit/);
        } else {
          for (const text of [STARTING, STARTED, "user requested quit"]) assert.ok(!lines.includes(text), lines);
        }
      } finally {
        await program.stop();
      }
    });
  }
});
