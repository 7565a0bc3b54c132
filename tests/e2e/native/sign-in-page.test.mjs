// The sign-in page in the real window: it renders at app://localhost and signs in against the service
// stand-in, which this test starts on 127.0.0.1:5066 (the address the interface is built with).
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { startService } from "../support/service.mjs";
import { fillControlled, registerOutsideWindow, settleOnQuietPage, startApp, waitFor } from "./harness.mjs";

const API = "http://127.0.0.1:5066/api/v1";
const email = `window-${Date.now()}@example.test`;
const password = "quiet-morning-7";

describe("the sign-in page in the window", () => {
  let service;
  let app;
  before(async () => {
    service = await startService({ port: 5066 });
    // The account is made from outside the window.
    await registerOutsideWindow(email, password, "Window");
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
    await service?.stop();
  });

  it("renders at app://localhost with the page's texts and the platform attribute", async () => {
    await app.navigate("app://localhost/login/");
    const heading = await waitFor(() => app.execute(`return document.querySelector("h1")?.textContent`), {
      what: "the sign-in heading",
    });
    assert.equal(heading, "Welcome back");
    assert.match(await app.url(), /^app:\/\/localhost\/login\/?$/);
    assert.equal(await app.execute(`return document.documentElement.getAttribute("data-platform")`), "linux");
    const fontLoaded = await waitFor(
      () =>
        app.executeAsync(`const done = arguments[arguments.length - 1];
        document.fonts.ready.then(() => done(document.fonts.check("16px Poppins") || null));`),
      { what: "the embedded font" },
    );
    assert.equal(fontLoaded, true);
  });

  it("signs in against the service and leaves the sign-in page", async () => {
    await fillControlled(app, "#login-email", email);
    await fillControlled(app, "#login-password", password);
    await app.execute(`document.querySelector("form button[type=submit]").click()`);
    await waitFor(async () => !(await app.url()).includes("/login"), { what: "the page after sign-in" });
    const me = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
      fetch(arguments[0] + "/auth/me", { credentials: "include" }).then((r) => r.json()).then(done, (e) => done(String(e)));`,
      API,
    );
    assert.equal(me.user.email, email);
  });

  it("registers, reads the session and renews a refused CSRF token from the app origin", async () => {
    await settleOnQuietPage(app);
    const seen = await app.executeAsync(
      `const [api, email, done] = arguments;
      const token = async () => (await (await fetch(api + "/auth/csrf", { credentials: "include" })).json()).csrf_token;
      const post = (path, body, csrf) => fetch(api + path, {
        method: "POST", credentials: "include",
        headers: { "content-type": "application/json", "X-CSRF-Token": csrf },
        body: JSON.stringify(body),
      });
      (async () => {
        const registered = await post("/auth/register", { email, password: "quiet-evening-8", display_name: "Page" }, await token());
        const me = await (await fetch(api + "/auth/me", { credentials: "include" })).json();
        const refused = await post("/auth/logout", {}, "stale");
        const detail = (await refused.json()).detail;
        const renewed = await post("/auth/logout", {}, await token());
        done({ registered: registered.status, who: me.user && me.user.email, refused: refused.status, detail, renewed: renewed.status });
      })().catch((error) => done({ error: String(error) }));`,
      API,
      `page-${Date.now()}@example.test`,
    );
    assert.deepEqual({ ...seen, who: seen.who?.startsWith("page-") }, { registered: 201, who: true, refused: 403, detail: "csrf_failed", renewed: 204 });
  });
});
