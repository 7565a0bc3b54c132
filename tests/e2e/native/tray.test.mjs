// The tray menu as a panel sees it: read and clicked over the session bus, relabelled through the
// page's bridge; and the start-up log lines of a program started on its own.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { BINARY, settleOnQuietPage, makeHome, programOf, startApp, startDisplay, waitFor } from "./harness.mjs";

const CHINESE = ["显示窗口", "退出"];
const FRENCH = ["Afficher la fenetre", "Quitter"];
const STARTING = "澜序 Larkspan 启动中...";
const STARTED = "澜序 Larkspan 启动完成";
// Where indicator items put their objects on the bus.
const ITEMS = "/org/ayatana/NotificationItem";
function busCall(address, dest, path, method, ...args) {
  return execFileSync("gdbus", ["call", "--session", "--dest", dest, "--object-path", path, "--method", method, "--", ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ["ignore", "pipe", "pipe"],
  }).toString();
}

// The tray menu that process `pid` exports on the bus at `address`: {address, dest, path}.
function findTrayMenu(address, pid) {
  return waitFor(
    () => {
      const listed = busCall(address, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames");
      for (const [, name] of listed.matchAll(/'(:[0-9.]+)'/g)) {
        try {
          const owner = busCall(address, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetConnectionUnixProcessID", name);
          if (!owner.includes(`uint32 ${pid},`)) continue;
          const tree = busCall(address, name, ITEMS, "org.freedesktop.DBus.Introspectable.Introspect");
          for (const [, node] of tree.matchAll(/<node name="([^"]+)"/g)) {
            const menu = busCall(address, name, `${ITEMS}/${node}`, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu");
            const path = menu.match(/objectpath '([^']+)'/);
            if (path) return { address, dest: name, path: path[1] };
          }
        } catch {
          // a connection that went away or exports no item
        }
      }
      return null;
    },
    { what: `the tray menu of process ${pid} on the session bus` },
  );
}

// The top-level entries of the exported menu: [{id, label}].
function menuEntries(tray) {
  const layout = busCall(tray.address, tray.dest, tray.path, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
  return [...layout.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map(([, id, label]) => ({ id, label }));
}

function waitForLabels(tray, labels) {
  return waitFor(
    () => {
      const entries = menuEntries(tray);
      return JSON.stringify(entries.map((e) => e.label)) === JSON.stringify(labels) ? entries : null;
    },
    { what: `the menu labels ${labels.join(", ")}` },
  );
}

// Clicks the item labelled `label` the way a panel does. The interface may replace the menu (and its
// item ids) at any time, so a click on an id that just went away is tried again with the new one.
async function clickUntil(tray, label, done) {
  await waitFor(
    () => {
      if (done()) return true;
      const entry = menuEntries(tray).find((e) => e.label === label);
      if (entry) busCall(tray.address, tray.dest, tray.path, "com.canonical.dbusmenu.Event", entry.id, "clicked", "<0>", "0");
      return done();
    },
    { interval: 300, what: `a click on "${label}" to take effect` },
  );
}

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
