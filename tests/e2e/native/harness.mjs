// Drives the real program under Xvfb through WebKitWebDriver. Each session gets its own X display, its
// own session bus and a temporary XDG tree; everything started here is stopped by pid.
import assert from "node:assert/strict";
import { spawn, execFileSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  realpathSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before } from "node:test";

import { startService } from "../support/service.mjs";

export const BINARY = process.env.LARKSPAN_BINARY ?? join(import.meta.dirname, "../../../build/ci/larkspan");

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` until it returns a truthy value (which is returned) or the time is up.
export async function waitFor(check, { timeout = 30000, interval = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
}

// The window manager's close of the program's main window, as the user asks for it from the keyboard
// (alt+F4 on the activated window), asked again every few seconds until `ended()`: on a busy machine a
// key sent while the manager is still activating the window can be lost, and the program ignores a
// second close of a window that is closing.
export const MAIN_WINDOW_TITLE = "Larkspan - Task Execution Companion";
export async function closeMainWindow(env, ended, { timeout = 30000, every = 3000 } = {}) {
  const x = (...args) => execFileSync(args[0], args.slice(1), { env, stdio: ["ignore", "pipe", "pipe"] }).toString();
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    try {
      const [main] = x("xdotool", "search", "--name", `^${MAIN_WINDOW_TITLE}$`).trim().split("\n");
      x("xdotool", "windowactivate", "--sync", main);
      x("xdotool", "key", "alt+F4");
    } catch {
      // The window is gone already (search finds nothing), or went between the two steps.
    }
    const next = Math.min(deadline, Date.now() + every);
    while (Date.now() < next) {
      if (await ended()) return;
      await sleep(100);
    }
  }
  throw new Error("timed out waiting for the program to end after its window was closed");
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function freeDisplay() {
  for (let n = 100 + Math.floor(Math.random() * 400); n < 1000; n++) {
    if (!existsSync(`/tmp/.X${n}-lock`) && !existsSync(`/tmp/.X11-unix/X${n}`)) return n;
  }
  throw new Error("no free X display");
}

// Children are started as leaders of their own process group, so a stop reaches what they started too
// (dbus-run-session's bus, the bus's activated helpers); a survivor would hold our pipes open.
function signalGroup(child, signal) {
  try {
    process.kill(-child.pid, signal);
  } catch {}
}

function stop(child) {
  if (child && child.exitCode === null && child.signalCode === null) signalGroup(child, "SIGTERM");
}

async function stopGroup(child) {
  stop(child);
  await exited(child);
  signalGroup(child, "SIGKILL");
  child.stdout?.destroy();
  child.stderr?.destroy();
}

function exited(child, timeout = 5000) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return Promise.race([new Promise((resolve) => child.once("exit", resolve)), sleep(timeout)]);
}

// Xvfb keeps every pixmap in its own heap, and the window asks for one as large as what it repaints on
// every frame. With the allocator's defaults, some servers gave the heap's top back to the system after
// each frame and faulted it in again on the next: such a server was busy for most of a scroll, and held
// the window's frames up for seconds at a time. Its heap now keeps what it has had.
const XVFB_MALLOC = "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824";

// An X server of our own. `env` is what programs on it need.
// Another run may take the same free number at the same moment; the server that loses ends at once, and
// another number is tried. A server that never comes up is stopped, so nothing keeps the test running.
export async function startDisplay() {
  for (let attempt = 1; ; attempt += 1) {
    const number = freeDisplay();
    // -noreset: by default the server resets when its last client leaves, and a client that connects
    // meanwhile fails: a window manager that connected just as a check for it (xprop) left could not open
    // the display (1 start in 10 with eight displays starting at once).
    const xvfb = spawn("Xvfb", [`:${number}`, "-screen", "0", "1920x1200x24", "-nolisten", "tcp", "-noreset"], {
      env: { ...process.env, GLIBC_TUNABLES: XVFB_MALLOC },
      stdio: "ignore",
      detached: true,
    });
    const ended = () => xvfb.exitCode !== null || xvfb.signalCode !== null;
    // The display is ours once its lock names our server and its socket is there.
    const ours = () => {
      try {
        return Number(readFileSync(`/tmp/.X${number}-lock`, "utf8").trim()) === xvfb.pid && existsSync(`/tmp/.X11-unix/X${number}`);
      } catch {
        return false;
      }
    };
    try {
      await waitFor(() => ended() || ours(), { what: `Xvfb :${number}` });
    } catch (error) {
      await stopGroup(xvfb);
      throw error;
    }
    if (ended()) {
      if (attempt < 5) continue;
      throw new Error(`Xvfb :${number} ended at start (${xvfb.exitCode ?? xvfb.signalCode})`);
    }
    return {
      display: `:${number}`,
      async stop() {
        await stopGroup(xvfb);
      },
    };
  }
}

// A window manager on `env.DISPLAY` (openbox, without a session manager), ready once it has claimed the
// screen: the bare Xvfb of the other checks has none, so nothing there has a focus or a minimised state.
export async function startWindowManager(env) {
  const wm = spawn("openbox", ["--sm-disable"], { env, stdio: "ignore", detached: true });
  try {
    const check = () =>
      execFileSync("xprop", ["-display", env.DISPLAY, "-root", "_NET_SUPPORTING_WM_CHECK"], { stdio: ["ignore", "pipe", "ignore"] }).toString();
    await waitFor(() => /window id # 0x/.test(check()), { what: `a window manager on ${env.DISPLAY}` });
  } catch (error) {
    await stopGroup(wm);
    throw error;
  }
  return { stop: () => stopGroup(wm) };
}

// A temporary home with XDG folders, and the environment that points the program at it.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), "larkspan-e2e-"));
  const dirs = {
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    XDG_RUNTIME_DIR: join(root, "run"),
  };
  for (const dir of Object.values(dirs)) mkdirSync(dir, { recursive: true, mode: 0o700 });
  const remove = () => {
    endProcessesOf(dirs.HOME);
    rmSync(root, { recursive: true, force: true });
  };
  return { root, env: dirs, remove };
}

// The ids of the processes running now (some may end while the caller reads about them).
const processIds = () =>
  readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number);

// Ends every process that still runs with `home` as its HOME: the local daemon outlives the program by
// design, and a page may have started one on demand; with its home gone it would run on for nothing.
function endProcessesOf(home) {
  for (const pid of processIds()) {
    if (pid === process.pid) continue;
    try {
      if (readFileSync(`/proc/${pid}/environ`).toString().split("\0").includes(`HOME=${home}`)) process.kill(pid, "SIGKILL");
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
}

// Every call to the driver has one deadline, so a window that stops answering fails the test that asked,
// naming the call, instead of holding the whole file until the runner's time-out. The session's own
// time-outs (SESSION_TIMEOUTS) end scripts and page loads well before it.
const DRIVER_DEADLINE_MS = 90000;
const SESSION_TIMEOUTS = { script: 30000, pageLoad: 60000, implicit: 0 };

async function webdriver(base, method, path, body) {
  try {
    const response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(DRIVER_DEADLINE_MS),
    });
    const reply = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(reply.value ?? reply)}`);
    return reply.value;
  } catch (error) {
    if (error.name === "TimeoutError") throw new Error(`${method} ${path}: the driver gave no answer within ${DRIVER_DEADLINE_MS / 1000} s`);
    throw error;
  }
}

// A stand-in for the user's web browser: it writes down every address it is asked to open.
export function installBrowser(home) {
  const opened = join(home.root, "opened.txt");
  const script = join(home.root, "browser.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = join(home.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, "test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`,
  );
  writeFileSync(
    join(home.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n",
  );
  return () => (existsSync(opened) ? readFileSync(opened, "utf8").split("\n").filter(Boolean) : []);
}

// A home whose XDG tree names no application at all, so no browser can be found for a web address:
// the system's data folder is seen without its applications (schemas, icons and the rest stay).
export function makeHomeWithoutApplications() {
  const home = makeHome();
  const share = join(home.root, "share");
  mkdirSync(share, { recursive: true });
  for (const entry of readdirSync("/usr/share")) {
    if (entry !== "applications") symlinkSync(join("/usr/share", entry), join(share, entry));
  }
  const config = join(home.root, "system-config");
  mkdirSync(config, { recursive: true });
  home.env.XDG_DATA_DIRS = share;
  home.env.XDG_CONFIG_DIRS = config;
  return home;
}

// Starts the program through WebKitWebDriver and returns a session:
//   execute(fn-source, ...args), executeAsync(fn-source, ...args), type(selector, text), click(selector),
//   actions(sequences), invoke(cmd, args), navigate(url),
//   url(), windows() (X windows with title and geometry), xprop(id, property), screenshot(), env, stop().
// options.env adds environment variables (null leaves one out); options.args adds program arguments;
// options.page is the page the checks start on (QUIET_PAGE unless given); options.stay leaves the program
// on the page it opened; options.home is a home from makeHome() to use (and keep) instead of a fresh one;
// options.windowManager runs a window manager on the display.
export async function startApp(options = {}) {
  const display = await startDisplay();
  const home = options.home ?? makeHome();
  const port = await freePort();
  const env = {
    ...process.env,
    ...home.env,
    DISPLAY: display.display,
    NO_AT_BRIDGE: "1",
    GTK_A11Y: "none",
    WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    ...(options.env ?? {}),
  };
  for (const [name, value] of Object.entries(env)) if (value === null) delete env[name];
  let wm;
  if (options.windowManager) {
    try {
      wm = await startWindowManager(env);
    } catch (error) {
      await display.stop();
      if (!options.home) home.remove();
      throw error;
    }
  }
  const driver = spawn("dbus-run-session", ["--", "WebKitWebDriver", `--port=${port}`], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  let log = "";
  driver.stdout.on("data", (chunk) => (log += chunk));
  driver.stderr.on("data", (chunk) => (log += chunk));
  const base = `http://127.0.0.1:${port}`;
  const cleanup = async () => {
    await stopGroup(driver);
    await wm?.stop();
    await display.stop();
    if (!options.home) home.remove();
  };
  try {
    await waitFor(async () => (await webdriver(base, "GET", "/status")).ready, { what: "WebKitWebDriver" });
  } catch (error) {
    await cleanup();
    throw new Error(`${error.message}\n${log}`);
  }
  return openSession({ base, env, home, display, options, log: () => log, cleanup });
}

// A driver session on a driver that runs (startApp): it launches the program anew. `cleanup` ends the
// driver and what it stands on when the session stops; another session on the same driver (`another`)
// leaves them to the first.
async function openSession({ base, env, home, display, options, log: logOf, cleanup }) {
  let sessionId;
  try {
    const created = await webdriver(base, "POST", "/session", {
      capabilities: {
        alwaysMatch: {
          timeouts: SESSION_TIMEOUTS,
          "webkitgtk:browserOptions": { binary: options.binary ?? BINARY, args: ["--automation", ...(options.args ?? [])] },
        },
      },
    });
    sessionId = created.sessionId;
  } catch (error) {
    await cleanup?.();
    throw new Error(`${error.message}\n${logOf()}`);
  }
  const call = async (method, path, body) => {
    try {
      return await webdriver(base, method, `/session/${sessionId}${path}`, body);
    } catch (error) {
      // The driver says no more than "unknown error" when the browser side failed (a crash, a lost
      // connection): what the driver and the program printed last says which.
      if (/"unknown error"/.test(error.message)) error.message += `\n--- last output of the driver and the program:\n${logOf().slice(-6000)}`;
      throw error;
    }
  };
  const session = {
    env,
    home: home.root,
    display: display.display,
    log: logOf,
    execute: (source, ...args) => call("POST", "/execute/sync", { script: source, args }),
    executeAsync: (source, ...args) => call("POST", "/execute/async", { script: source, args }),
    navigate: (url) => call("POST", "/url", { url }),
    url: () => call("GET", "/url"),
    screenshot: () => call("GET", "/screenshot"),
    // Types into the first element that matches a CSS selector, as keyboard input through the driver.
    async type(selector, text) {
      const element = await call("POST", "/element", { using: "css selector", value: selector });
      await call("POST", `/element/${Object.values(element)[0]}/value`, { text });
    },
    // Clicks the first element that matches a CSS selector, as the user would (a user gesture).
    async click(selector) {
      const element = await call("POST", "/element", { using: "css selector", value: selector });
      await call("POST", `/element/${Object.values(element)[0]}/click`, {});
    },
    // Input through the driver's actions (pointer drags): the WebDriver action sequences.
    async actions(sequences) {
      await call("POST", "/actions", { actions: sequences });
      await call("DELETE", "/actions");
    },
    // Calls a command through the page's bridge: {ok: true, value} or {ok: false, error}.
    invoke: (cmd, args = {}) =>
      call("POST", "/execute/async", {
        script: `const done = arguments[arguments.length - 1];
          window.__LARKSPAN__.core.invoke(arguments[0], arguments[1]).then(
            (value) => done({ ok: true, value: value === undefined ? null : value }),
            (error) => done({ ok: false, error: error instanceof Error ? String(error.message) : error }));`,
        args: [cmd, args],
      }),
    // Top-level X windows: [{id, title, width, height, x, y}].
    windows: () => listWindows(display.display),
    xprop: (id, property) => execFileSync("xprop", ["-display", display.display, "-id", id, property]).toString(),
    async stop() {
      try {
        await call("DELETE", "");
      } catch {}
      await cleanup?.();
    },
    // Ends the driver's session only (the program goes with it, if it still runs).
    async endSession() {
      try {
        await call("DELETE", "");
      } catch {}
    },
    // A new session on the same driver, display and home: the program is launched anew (its start-up is
    // the only cost). Stop it before the next; the first session's stop ends what they share.
    another: (more = {}) => openSession({ base, env, home, display, options: { ...options, ...more }, log: logOf, cleanup: null }),
  };
  // The page must be ours and loaded before checks start.
  await waitFor(async () => (await session.execute("return document.readyState")) === "complete" && (await session.url()).startsWith("app://"), {
    what: "the first page",
  });
  // The entry page moves on to wherever the session leads; checks run on a page that stays put.
  if (options.stay) return session;
  if (options.page) await session.navigate(options.page);
  else await settleOnQuietPage(session);
  return session;
}

// A document of the app origin that runs no interface code: nothing on it navigates or calls the shell
// but the test.
export const QUIET_PAGE = "app://localhost/manifest.webmanifest";

// Moves the session to QUIET_PAGE. Until the new document commits, the old one still runs and may start
// a navigation of its own that cancels ours, so the move is repeated until the quiet page is in place.
export function settleOnQuietPage(app) {
  return waitFor(
    async () => {
      if ((await app.url()) !== QUIET_PAGE) await app.navigate(QUIET_PAGE);
      return (await app.url()) === QUIET_PAGE;
    },
    { what: "the quiet page" },
  );
}

// The engine's web process (the page's) of the program a session started: its pid, or null while
// there is none.
export function webProcessOf(session) {
  const program = programOf(session).pid;
  for (const pid of processIds()) {
    try {
      const parent = Number(readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (parent === program && readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces")) return pid;
    } catch {
      // a process that ended meanwhile
    }
  }
  return null;
}

// The program a WebKitWebDriver session started, found by its private runtime folder: {pid, busAddress}.
export function programOf(session) {
  const binary = realpathSync(BINARY);
  for (const pid of processIds()) {
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== binary) continue;
      const environment = readFileSync(`/proc/${pid}/environ`).toString().split("\0");
      if (!environment.includes(`XDG_RUNTIME_DIR=${session.env.XDG_RUNTIME_DIR}`)) continue;
      const bus = environment.find((e) => e.startsWith("DBUS_SESSION_BUS_ADDRESS="));
      return { pid, busAddress: bus.slice("DBUS_SESSION_BUS_ADDRESS=".length) };
    } catch {
      // a process that ended meanwhile
    }
  }
  throw new Error("the program of the session is not running");
}

// Runs the binary to its end: {code, signal, stderr}. A launch that does not end is stopped and fails.
export function runToEnd(args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(BINARY, args, { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (chunk) => (stderr += chunk));
    const guard = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`the launch did not end:\n${stderr}`));
    }, 30000);
    child.once("error", reject);
    child.once("exit", (code, signal) => {
      clearTimeout(guard);
      resolve({ code, signal, stderr });
    });
  });
}

export function listWindows(display) {
  const tree = execFileSync("xwininfo", ["-display", display, "-root", "-children"]).toString();
  const windows = [];
  for (const line of tree.split("\n")) {
    const match = line.match(/^\s*(0x[0-9a-f]+) "(.*)": \(.*\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/);
    if (match) {
      windows.push({ id: match[1], title: match[2], width: +match[3], height: +match[4], x: +match[5], y: +match[6] });
    }
  }
  return windows;
}

// The tray menu as a panel sees it, read and clicked over the session bus with gdbus. Indicator items put
// their objects under ITEMS.
const ITEMS = "/org/ayatana/NotificationItem";
export function busCall(address, dest, path, method, ...args) {
  return execFileSync("gdbus", ["call", "--session", "--dest", dest, "--object-path", path, "--method", method, "--", ...args], {
    env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
    stdio: ["ignore", "pipe", "pipe"],
  }).toString();
}

// The tray menu that process `pid` exports on the bus at `address`: {address, dest, path}.
export function findTrayMenu(address, pid) {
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
export function menuEntries(tray) {
  const layout = busCall(tray.address, tray.dest, tray.path, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
  return [...layout.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map(([, id, label]) => ({ id, label }));
}

export function waitForLabels(tray, labels) {
  return waitFor(
    () => {
      const entries = menuEntries(tray);
      return JSON.stringify(entries.map((e) => e.label)) === JSON.stringify(labels) ? entries : null;
    },
    { what: `the menu labels ${labels.join(", ")}` },
  );
}

// Clicks the item labelled `label` once, the way a panel does; false when the menu has no such item.
export function clickMenuItem(tray, label) {
  const entry = menuEntries(tray).find((e) => e.label === label);
  if (entry) busCall(tray.address, tray.dest, tray.path, "com.canonical.dbusmenu.Event", entry.id, "clicked", "<0>", "0");
  return Boolean(entry);
}

// Clicks until `done()`. The interface may replace the menu (and its item ids) at any time, so a click on
// an id that just went away is tried again with the new one.
export async function clickUntil(tray, label, done) {
  await waitFor(
    () => {
      if (done()) return true;
      clickMenuItem(tray, label);
      return done();
    },
    { interval: 300, what: `a click on "${label}" to take effect` },
  );
}

// The service stand-in as the window's pages reach it.
export const SERVICE_API = "http://127.0.0.1:5066/api/v1";

// Calls the service from inside the window's page, with its cookies, so a sign-up there leaves the
// session in the web view. The CSRF token is read for every call because signing up or out changes it;
// a page signing in or out at the same time can change it under us, so a call refused as "csrf_failed" is
// made again, at most three times.
// Answers {status, body}; body is null when the reply is not JSON.
export function callServiceInWindow(app, method, path, body) {
  return app.executeAsync(
    `const [api, method, path, body, done] = arguments;
    (async () => {
      for (let attempt = 1; ; attempt += 1) {
        const csrf = (await (await fetch(api + "/auth/csrf", { credentials: "include" })).json()).csrf_token;
        const res = await fetch(api + path, {
          method, credentials: "include",
          headers: { "content-type": "application/json", "X-CSRF-Token": csrf },
          body: body === null ? undefined : JSON.stringify(body),
        });
        const text = await res.text();
        let parsed = null;
        try { parsed = JSON.parse(text); } catch {}
        if (res.status === 403 && parsed?.detail === "csrf_failed" && attempt < 3) continue;
        return done({ status: res.status, body: parsed });
      }
    })().catch((error) => done({ status: 0, body: String(error) }));`,
    SERVICE_API,
    method,
    path,
    body ?? null,
  );
}

// Registers a fresh account from the app origin; the window is signed in afterwards.
export async function signUpInWindow(app, prefix) {
  const email = `${prefix}-${Date.now()}-${Math.random().toString(36).slice(2, 8)}@example.test`;
  const res = await callServiceInWindow(app, "POST", "/auth/register", { email, password: "quiet-dusk-3", display_name: "Window" });
  if (res.status !== 201) throw new Error(`sign-up from the window answered ${res.status}: ${JSON.stringify(res.body)}`);
  return email;
}

// Registers an account from outside the window, as another client would; the session stays with this
// process. Answers the session's cookie header for calls made from here.
export async function registerOutsideWindow(email, password, displayName) {
  const pairs = (res) => res.headers.getSetCookie().map((c) => c.split(";")[0]);
  const csrf = await fetch(`${SERVICE_API}/auth/csrf`);
  const token = (await csrf.json()).csrf_token;
  const registered = await fetch(`${SERVICE_API}/auth/register`, {
    method: "POST",
    headers: { "content-type": "application/json", "x-csrf-token": token, cookie: pairs(csrf).join("; ") },
    body: JSON.stringify({ email, password, display_name: displayName }),
  });
  if (registered.status !== 201) throw new Error(`sign-up from outside answered ${registered.status}: ${await registered.text()}`);
  return pairs(registered)
    .filter((c) => c.startsWith("larkspan_session="))
    .join("; ");
}

// The service stand-in on 127.0.0.1:5066 (the address the interface is built with) and the program, for
// the tests of the enclosing describe: started before them, stopped after them. Read `app` and `service`
// from the answer once the tests run; a suite's own before hooks, registered after this call, run later.
export function serviceAndWindow(options = {}) {
  const started = { service: null, app: null };
  before(async () => {
    started.service = await startService({ port: 5066 });
    started.app = await startApp(options);
  });
  after(async () => {
    await started.app?.stop();
    await started.service?.stop();
  });
  return started;
}

// Types `value` into the React-controlled input, text area or selector that matches `selector` (the
// element's own value setter, then an input event, as typing does; a change event for a selector) and
// waits until React holds it. The exported form is on screen before React takes it over, and what is
// typed into it before then is lost, or wiped by React's next render; a page's reply that lands while
// the event is dispatched re-renders the field with its old value before React compares it. So the
// value is typed again until the props React rendered the field with carry it.
export function fillControlled(app, selector, value) {
  return waitFor(
    () =>
      app.execute(
        `const [selector, value] = arguments;
        const input = document.querySelector(selector);
        if (!input) return false;
        const props = Object.keys(input).find((key) => key.startsWith("__reactProps$"));
        if (props && input[props].value === value && input.value === value) return true;
        const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : input instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, "value").set.call(input, value);
        input.dispatchEvent(new Event(input instanceof HTMLSelectElement ? "change" : "input", { bubbles: true }));
        return false;`,
        selector,
        value,
      ),
    { what: `React to hold the value of ${selector}` },
  );
}

// Signs the window in through the sign-in page with an account registered beforehand, and waits until
// the page has moved on.
export async function signInThroughPage(app, email, password) {
  await app.navigate("app://localhost/login/");
  await fillControlled(app, "#login-email", email);
  await fillControlled(app, "#login-password", password);
  await app.execute(`document.querySelector("form button[type=submit]").click()`);
  await waitFor(async () => !(await app.url()).includes("/login"), { what: "the page after sign-in" });
}

// The plain-text mode as the user sees it: its lines, its sync badge, and the titles of today's tasks as
// the service holds them (read from the window, with its session).
export const editorLines = (app) => app.execute(`return [...document.querySelectorAll(".cm-line")].map((l) => l.textContent)`);
export const syncBadge = (app) => app.execute(`return document.querySelector("[data-testid=sync-badge]")?.textContent ?? ""`);
export const storedTodayTitles = (app) =>
  app.executeAsync(
    `const done = arguments[arguments.length - 1];
    fetch(arguments[0] + "/tasks/day-sections?timezone=UTC", { credentials: "include" }).then((r) => r.json()).then((v) => done(v.today.map((t) => t.title)), () => done(null));`,
    SERVICE_API,
  );

// Clicks the first button whose text is `label`, once there is one and React has taken it over.
export async function clickButton(app, label) {
  await waitFor(
    () =>
      app.execute(
        `const button = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === arguments[0]);
        // The exported page shows its buttons before React has taken them over; a click before that
        // does nothing (on a busy machine the page takes a while).
        if (!button || !Object.keys(button).some((key) => key.startsWith("__reactProps$"))) return false;
        button.click();
        return true;`,
        label,
      ),
    { what: `the button "${label}"` },
  );
}

// Opens `url` in the window, watches the new document for uncaught errors, and waits until `ready()`
// answers something truthy, which is returned.
export async function openPage(app, url, ready, what) {
  await app.navigate(url);
  await watchPageErrors(app);
  return waitFor(ready, { what });
}

// Puts the plain-text editor's caret at the end of a line, as a click there would: `line` is the first
// line holding that text, or a line's index. The editor takes a selection made in the page only through
// the engine's selection events, after it has the focus; so the focus comes first, and the wait ends once
// the editor's own drawn cursor stands at that place (a key sent earlier would act where the editor
// still had its caret).
export async function caretAtLineEnd(app, line) {
  await waitFor(
    () =>
      app.execute(
        `const which = arguments[0];
        const content = document.querySelector(".cm-content");
        const lines = [...content.querySelectorAll(":scope > .cm-line")];
        const line = typeof which === "number" ? lines[which] : lines.find((l) => l.textContent.includes(which));
        if (!line) return null;
        if (document.activeElement !== content) content.focus();
        // Where the caret stands, as text: the editor writes the selection back in positions of its own.
        const sel = getSelection();
        const before = sel.rangeCount && sel.isCollapsed && line.contains(sel.focusNode) ? document.createRange() : null;
        before?.setStart(line, 0);
        before?.setEnd(sel.focusNode, sel.focusOffset);
        if (before?.toString().length !== line.textContent.length) {
          const end = document.createRange(); end.selectNodeContents(line); end.collapse(false);
          sel.removeAllRanges(); sel.addRange(end);
          return null;
        }
        const cursor = document.querySelector(".cm-cursor-primary")?.getBoundingClientRect();
        const box = line.getBoundingClientRect();
        return (cursor && cursor.top >= box.top - 2 && cursor.bottom <= box.bottom + 2) || null;`,
        line,
      ),
    { what: `the editor's caret at the end of line ${JSON.stringify(line)}`, interval: 50 },
  );
}

// For openPage: the visible text of the first element matching `selector`, once it matches `pattern`.
export function textMatching(app, selector, pattern) {
  return async () => {
    const shown = await app.execute(`return document.querySelector(arguments[0])?.innerText || null`, selector);
    return shown && pattern.test(shown) ? shown : null;
  };
}

// The page shows no crash screen and has raised no uncaught error since it was watched.
export async function assertNoPageErrors(app) {
  assert.doesNotMatch(await app.execute(`return document.body.innerText`), /Application error/);
  assert.deepEqual(await pageErrors(app), []);
}

// Collects the current document's uncaught errors and rejections from now on; read them with pageErrors.
export function watchPageErrors(app) {
  return app.execute(`window.__pageErrors = [];
    window.addEventListener("error", (e) => window.__pageErrors.push(String(e.message)));
    window.addEventListener("unhandledrejection", (e) => window.__pageErrors.push(String(e.reason)));`);
}

export function pageErrors(app) {
  return app.execute("return window.__pageErrors ?? null");
}

// Starts a real notification daemon on the app's session bus. shown() closes what is on screen and
// answers our notifications from the daemon's history, newest first: {id, title, body}.
export async function startNotificationDaemon(app) {
  const env = { ...app.env, DBUS_SESSION_BUS_ADDRESS: programOf(app).busAddress };
  const onBus = (program, ...args) => execFileSync(program, args, { env, stdio: ["ignore", "pipe", "pipe"] }).toString();
  const daemon = spawn("dunst", [], { env, stdio: "ignore", detached: true });
  await waitFor(
    () =>
      busCall(
        env.DBUS_SESSION_BUS_ADDRESS,
        "org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        "org.freedesktop.Notifications",
      ).includes("true"),
    { what: "the notification daemon on the session bus" },
  );
  return {
    shown() {
      onBus("dunstctl", "close-all");
      const [entries] = JSON.parse(onBus("dunstctl", "history")).data;
      return entries
        .filter((entry) => entry.appname.data === "Larkspan")
        .sort((a, b) => b.id.data - a.id.data)
        .map((entry) => ({ id: entry.id.data, title: entry.summary.data, body: entry.body.data }));
    },
    stop() {
      try {
        process.kill(-daemon.pid, "SIGKILL");
      } catch {}
    },
  };
}
