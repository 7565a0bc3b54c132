// What a new user meets in the real window: the onboarding welcome on a fresh start, the larkspan://
// scheme registered for the program, and a desktop sign-in that leaves through the system browser and
// comes back as a callback link, both to the running program and to a program the link starts.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, readdirSync, realpathSync, statSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { startService } from "../support/service.mjs";
import { BINARY, clickButton, installBrowser, makeHome, startApp, waitFor } from "./harness.mjs";

const API = "http://127.0.0.1:5066/api/v1";
const WELCOME = "Stuck before you start?";

const pageText = (app) => app.execute(`return document.body ? document.body.innerText : ""`);

// Plays the user at the provider's page in the browser: signs up there and returns the callback link
// the service sends the browser to.
async function signInAtProvider(startUrl, email) {
  const page = await fetch(startUrl);
  assert.equal(page.status, 200);
  const cookie = page.headers
    .getSetCookie()
    .map((c) => c.split(";")[0])
    .join("; ");
  const form = new URLSearchParams();
  for (const [, name, value] of (await page.text()).matchAll(/<input type="hidden" name="([^"]+)" value="([^"]*)">/g)) {
    form.set(name, value.replaceAll("&amp;", "&"));
  }
  form.set("email", email);
  form.set("password", "river-stone-42");
  form.set("action", "continue");
  const sent = await fetch(startUrl.split("?")[0], {
    method: "POST",
    redirect: "manual",
    headers: { "content-type": "application/x-www-form-urlencoded", cookie },
    body: form.toString(),
  });
  assert.equal(sent.status, 303);
  const callback = sent.headers.get("location");
  assert.match(callback, /^larkspan:\/\/auth\/desktop\/callback\?desktop_flow_id=[0-9a-f]{32}&desktop_grant=/);
  return callback;
}

async function startGoogleSignIn(app, openedAddresses) {
  await waitFor(async () => (await pageText(app)).includes(WELCOME), { what: "the onboarding welcome" });
  await clickButton(app, "Start the journey");
  await clickButton(app, "Continue with Google");
  const [address] = await waitFor(
    () => {
      const all = openedAddresses();
      return all.length ? all : null;
    },
    { what: "the sign-in page opened in the browser" },
  );
  assert.match(
    address,
    /^http:\/\/127\.0\.0\.1:5066\/api\/v1\/auth\/google\/desktop\/start\?next=%2Fonboarding%3Fstep%3D2&failure_path=%2Fonboarding%3Fstep%3D1&desktop_flow_id=[0-9a-f]{32}&desktop_code_challenge=[A-Za-z0-9_-]{43}$/,
  );
  // The window stays on the account step, waiting for the browser; nothing loaded the provider's page in it.
  assert.match(await app.url(), /^app:\/\/localhost\/onboarding/);
  await waitFor(async () => (await pageText(app)).includes("Finish signing in in your browser"), { what: "the waiting note" });
  return address;
}

async function whoIsSignedIn(app) {
  return app.executeAsync(
    `const done = arguments[arguments.length - 1];
    fetch(arguments[0] + "/auth/me", { credentials: "include" }).then((r) => r.json()).then((b) => done(b.user ? b.user.email : null), () => done(null));`,
    API,
  );
}

async function expectSignedInOnSurvey(app, email) {
  try {
    await waitFor(async () => /^app:\/\/localhost\/onboarding\/?\?step=2$/.test(await app.url()) && /About you 1\/5/i.test(await pageText(app)), {
      what: "the first survey question after sign-in",
      timeout: 45000,
    });
  } catch (error) {
    const handled = await app.execute(
      `return [sessionStorage.getItem("larkspan.desktop-auth.handled-callbacks"), localStorage.getItem("larkspan.desktop-auth.pending")]`,
    );
    throw new Error(
      `${error.message} (the window shows ${await app.url()}: ${JSON.stringify((await pageText(app)).slice(0, 120))}) ${JSON.stringify(handled)}`,
    );
  }
  assert.equal(await whoIsSignedIn(app), email);
}

// The newest change time of the web view's local storage files: the pending sign-in must be on disk
// before the program ends, as it would be when a user quits it.
function localStorageWrittenSince(home, since) {
  const walk = (dir) => readdirSync(dir, { withFileTypes: true }).flatMap((e) => (e.isDirectory() ? walk(join(dir, e.name)) : [join(dir, e.name)]));
  const root = join(home.env.XDG_DATA_HOME, "larkspan", "webview");
  if (!existsSync(root)) return false;
  return walk(root).some((file) => /localstorage/i.test(file) && statSync(file).mtimeMs > since);
}

describe("the entry path in the window", () => {
  let service;
  before(async () => {
    service = await startService({ port: 5066 });
  });
  after(async () => {
    await service?.stop();
  });

  describe("with the program running", () => {
    let app;
    let home;
    let opened;
    before(async () => {
      home = makeHome();
      opened = installBrowser(home);
      app = await startApp({ home, stay: true });
    });
    after(async () => {
      await app?.stop();
      home?.remove();
    });

    it("a fresh start shows the onboarding welcome", async () => {
      await waitFor(async () => (await pageText(app)).includes(WELCOME), { what: "the onboarding welcome" });
      assert.match(await app.url(), /^app:\/\/localhost\/onboarding\/?$/);
      assert.ok((await pageText(app)).includes("Start the journey"));
    });

    it("registers itself as the handler of larkspan:// links", () => {
      const entry = readFileSync(join(home.env.XDG_DATA_HOME, "applications", "larkspan-url-handler.desktop"), "utf8");
      assert.match(entry, /^MimeType=x-scheme-handler\/larkspan;$/m);
      assert.equal(entry.match(/^Exec=(.*)$/m)[1], `"${realpathSync(BINARY)}" %u`);
      const handler = execFileSync("gio", ["mime", "x-scheme-handler/larkspan"], { env: app.env }).toString();
      assert.match(handler, /Default application for .x-scheme-handler\/larkspan.: larkspan-url-handler\.desktop/);
    });

    it("completes a desktop sign-in when the browser hands the callback link to the running program", async () => {
      const email = `running-${Date.now()}@example.test`;
      const start = await startGoogleSignIn(app, opened);
      const callback = await signInAtProvider(start, email);
      // The browser opens the link through the registered handler: a later launch of the program.
      execFileSync("gio", ["open", callback], { env: app.env, timeout: 30000 });
      await expectSignedInOnSurvey(app, email);
    });
  });

  describe("with the program started by the link", () => {
    let home;
    let callback;
    const email = `started-${Date.now()}@example.test`;
    before(async () => {
      home = makeHome();
      const opened = installBrowser(home);
      const first = await startApp({ home, stay: true });
      try {
        const started = Date.now();
        callback = await signInAtProvider(await startGoogleSignIn(first, opened), email);
        await waitFor(() => localStorageWrittenSince(home, started), { what: "the pending sign-in stored on disk" });
        // The store writes in batches; a quiet moment lets the last batch reach the disk.
        await new Promise((resolve) => setTimeout(resolve, 3000));
      } finally {
        await first.stop();
      }
    });
    after(() => home?.remove());

    it("completes the sign-in the earlier run started", async () => {
      const app = await startApp({ home, stay: true, args: [callback] });
      try {
        await expectSignedInOnSurvey(app, email);
      } finally {
        await app.stop();
      }
    });
  });
});
