// The main window's focus under a real window manager: a later launch and the tray's "show" item bring
// it forward over another window, and neither restores it once the user has minimised it.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { after, before, describe, it } from "node:test";

import { clickMenuItem, clickUntil, findTrayMenu, programOf, runToEnd, settleOnQuietPage, startApp, waitFor, waitForLabels } from "./harness.mjs";

const MAIN_TITLE = "Larkspan - Task Execution Companion";
const OTHER_TITLE = "larkspan-e2e-other";

describe("the main window's focus", () => {
  let app;
  let tray;
  let other;
  let main;
  let otherId;
  let home;

  // X tools on the session's display; window ids as decimal numbers, the way xdotool prints them.
  const x = (...args) => execFileSync(args[0], args.slice(1), { env: app.env, stdio: ["ignore", "pipe", "pipe"] }).toString();
  const windowNamed = (title) => x("xdotool", "search", "--name", `^${title}$`).trim().split("\n").map(Number).filter(Boolean);
  const active = () => Number(x("xprop", "-root", "_NET_ACTIVE_WINDOW").match(/window id # (0x[0-9a-f]+)/)?.[1]);
  const geometry = (id) => x("xdotool", "getwindowgeometry", String(id)).replace(/^Window .*\n/, "");
  const minimised = () => {
    const props = x("xprop", "-id", String(main), "WM_STATE", "_NET_WM_STATE");
    const mapped = !/Map State: IsUnMapped/.test(x("xwininfo", "-id", String(main)));
    return /window state: Iconic/.test(props) && /_NET_WM_STATE_HIDDEN/.test(props) && !mapped;
  };
  // The page learns from the toolkit that its window is minimised: the program has seen the change.
  const pageHidden = async () => (await app.execute("return document.visibilityState")) === "hidden";

  const focusOther = async () => {
    x("xdotool", "windowactivate", String(otherId));
    await waitFor(() => active() === otherId, { what: "the other window to have the focus" });
  };
  const minimise = async () => {
    x("xdotool", "windowminimize", String(main));
    await waitFor(async () => minimised() && (await pageHidden()), { what: "the main window to be minimised" });
  };
  // Back where it was before: the window manager animates the way out of the minimised state.
  const restore = async () => {
    x("xdotool", "windowactivate", String(main));
    await waitFor(async () => active() === main && geometry(main) === home && !(await pageHidden()), {
      what: "the main window to be restored",
    });
  };
  // Everything the program was asked before has been handled, and every request it made of the window
  // manager since has been acted on: a bridge round trip through its event loop, then a request of our
  // own that the window manager answers after the program's.
  const settle = async () => {
    await app.invoke("get_shell_locale");
    const desktops = Number(x("xdotool", "get_num_desktops")) + 1;
    x("xdotool", "set_num_desktops", String(desktops));
    await waitFor(() => Number(x("xdotool", "get_num_desktops")) === desktops, { what: "the window manager to catch up" });
  };

  // Same user, display and runtime folder as the running instance; it must end by itself.
  const launchLater = async (args) => {
    const ended = await runToEnd(args, app.env);
    assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null }, ended.stderr);
  };

  before(async () => {
    app = await startApp({ windowManager: true });
    main = (await waitFor(() => windowNamed(MAIN_TITLE), { what: "the main window" }))[0];
    home = geometry(main);
    other = spawn("xmessage", ["-title", OTHER_TITLE, "-geometry", "+40+40", "another window"], { env: app.env, stdio: "ignore" });
    otherId = (await waitFor(() => windowNamed(OTHER_TITLE), { what: "the other window" }))[0];
    const program = programOf(app);
    tray = await findTrayMenu(program.busAddress, program.pid);
    // On the quiet page nothing but this test relabels the menu.
    await settleOnQuietPage(app);
    await app.invoke("set_shell_locale", { locale: "en-US" });
    await waitForLabels(tray, ["Show Window", "Quit"]);
  });
  after(async () => {
    other?.kill();
    await app?.stop();
  });

  it("goes to the main window after a later launch, with or without a link, which ends with 0; the window stays put", async () => {
    for (const args of [[], ["larkspan://task/1"]]) {
      await focusOther();
      const where = geometry(main);
      await launchLater(args);
      await waitFor(() => active() === main, { what: `the focus after a launch with ${JSON.stringify(args)}` });
      assert.equal(geometry(main), where);
    }
  });

  it("leaves a minimised main window minimised after a later launch", async () => {
    await minimise();
    await launchLater([]);
    await settle();
    assert.ok(minimised(), x("xprop", "-id", String(main), "WM_STATE", "_NET_WM_STATE"));
    assert.ok(await pageHidden());
    await restore();
  });

  it('goes to the main window with the tray\'s "show", which leaves a minimised window minimised', async () => {
    await focusOther();
    const where = geometry(main);
    await clickUntil(tray, "Show Window", () => active() === main);
    assert.equal(geometry(main), where);

    await minimise();
    assert.ok(clickMenuItem(tray, "Show Window"));
    await settle();
    assert.ok(minimised(), x("xprop", "-id", String(main), "WM_STATE", "_NET_WM_STATE"));
    assert.ok(await pageHidden());
    await restore();
  });
});
