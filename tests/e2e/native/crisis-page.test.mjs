// The crisis page's hotline buttons in the real window. With no program for tel: addresses, a press
// shows the number to copy and "Copy" puts it on the desktop's clipboard; with one, the number is handed
// to it and nothing more is shown.
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { makeHome, makeHomeWithoutApplications, openPage, startApp, textMatching, waitFor } from "./harness.mjs";

const CRISIS = "app://localhost/crisis/";
const HOTLINE = "button[data-kind=hotline]";
const NUMBER_TITLE = "This number can't be called from here";
const SHOTS = join(import.meta.dirname, "..", "artifacts", "screens");

// A stand-in telephone program: it writes down every address it is handed.
function installDialer(home) {
  const dialled = join(home.root, "dialled.txt");
  const script = join(home.root, "dialer.sh");
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${dialled}'\n`);
  chmodSync(script, 0o755);
  const apps = join(home.env.XDG_DATA_HOME, "applications");
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, "test-dialer.desktop"), `[Desktop Entry]\nType=Application\nName=Test dialer\nExec=${script} %u\nMimeType=x-scheme-handler/tel;\n`);
  writeFileSync(join(home.env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\nx-scheme-handler/tel=test-dialer.desktop\n");
  return () => (existsSync(dialled) ? readFileSync(dialled, "utf8").split("\n").filter(Boolean) : []);
}

// The first hotline button's label, once the page has shown its list (the service's or the built-in one).
const hotlineShown = (app) => textMatching(app, HOTLINE, /\(400-161-9995\)/);

const noticeTitle = (app) => app.execute(`return [...document.querySelectorAll("li")].some((li) => li.innerText.includes(arguments[0]))`, NUMBER_TITLE);

describe("crisis hotline without a telephone handler", () => {
  let app;
  let home;
  before(async () => {
    home = makeHomeWithoutApplications();
    app = await startApp({ home, env: { LANG: "en_US.UTF-8" } });
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  it("shows the number with Copy, and Copy puts it on the clipboard", async () => {
    await openPage(app, CRISIS, hotlineShown(app), "the crisis page's hotlines");
    await app.click(HOTLINE);
    await waitFor(() => noticeTitle(app), { what: "the notice naming the number" });
    const field = await app.execute(`return document.querySelector('input[aria-label="Phone number"]')?.value ?? null`);
    assert.equal(field, "400-161-9995");
    mkdirSync(SHOTS, { recursive: true });
    writeFileSync(join(SHOTS, "crisis-number-native.png"), Buffer.from(await app.screenshot(), "base64"));
    // Something else on the clipboard first, so the check sees the copy and not an older value.
    assert.equal((await app.invoke("set_local_clipboard", { content: "before" })).ok, true);
    await app.click("li button[data-radix-toast-announce-alt]");
    await waitFor(() => app.execute(`return [...document.querySelectorAll("li button")].some((b) => b.textContent.trim() === "Copied")`), {
      what: "the Copy button to say Copied",
    });
    const read = await app.invoke("get_local_clipboard");
    assert.deepEqual(read, { ok: true, value: { ok: true, content: "400-161-9995" } });
    // The page stays where it was.
    assert.equal(await app.url(), CRISIS);
  });
});

describe("crisis hotline with a telephone handler", () => {
  let app;
  let home;
  let dialled;
  before(async () => {
    home = makeHome();
    dialled = installDialer(home);
    app = await startApp({ home, env: { LANG: "en_US.UTF-8" } });
  });
  after(async () => {
    await app?.stop();
    home?.remove();
  });

  it("hands the number to it as a tel: address and shows no notice", async () => {
    await openPage(app, CRISIS, hotlineShown(app), "the crisis page's hotlines");
    await app.click(HOTLINE);
    await waitFor(() => dialled().length > 0, { what: "the telephone program to be handed the number" });
    assert.deepEqual(dialled(), ["tel:400-161-9995"]);
    assert.equal(await noticeTitle(app), false);
    assert.equal(await app.url(), CRISIS);
  });
});
