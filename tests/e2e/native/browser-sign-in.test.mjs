// Signing in with a provider from the window: the sign-in goes on in the system browser while the window
// waits for it (and can stop waiting), and on a machine with no browser the page says so.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { clickButton, installBrowser, makeHome, makeHomeWithoutApplications, startApp, waitFor } from "./harness.mjs";

const LOGIN = "app://localhost/login/";
const pageText = (app) => app.execute(`return document.body ? document.body.innerText : ""`);
const pendingFlows = (app) => app.execute(`return Object.keys(JSON.parse(localStorage.getItem("larkspan.desktop-auth.pending") || "{}"))`);
const showsText = (app, text) => waitFor(async () => (await pageText(app)).includes(text), { what: `"${text}"` });

// The window on the sign-in page, living in `home`, for the tests of the enclosing describe.
function loginWindow(home) {
  const started = { app: null };
  before(async () => {
    started.app = await startApp({ home, page: LOGIN });
  });
  after(async () => {
    await started.app?.stop();
    home.remove();
  });
  return started;
}

describe("provider sign-in on a machine with no browser", () => {
  const window = loginWindow(makeHomeWithoutApplications());

  it("says that no browser could be opened and keeps no pending sign-in", async () => {
    const { app } = window;
    await clickButton(app, "Continue with Google");
    await showsText(app, "Could not open your browser to continue with Google. Set a default web browser and try again.");
    // The error was shown once and dropped from the address.
    await waitFor(async () => /^app:\/\/localhost\/login\/?$/.test(await app.url()), { what: "the plain sign-in address" });
    assert.deepEqual(await pendingFlows(app), []);
  });
});

describe("provider sign-in through the browser", () => {
  const home = makeHome();
  const opened = installBrowser(home);
  const window = loginWindow(home);

  it("waits for the browser, and cancelling forgets the sign-in and brings the buttons back", async () => {
    const { app } = window;
    await clickButton(app, "Continue with Google");
    await showsText(app, "Finish signing in in your browser");
    const [address] = await waitFor(() => (opened().length ? opened() : null), { what: "the browser opened" });
    const flow = new URL(address).searchParams.get("desktop_flow_id");
    assert.match(flow, /^[0-9a-f]{32}$/);
    assert.deepEqual(await pendingFlows(app), [flow]);

    await clickButton(app, "Cancel");
    await showsText(app, "Continue with Google");
    assert.doesNotMatch(await pageText(app), /Finish signing in in your browser/);
    assert.deepEqual(await pendingFlows(app), []);
  });
});
