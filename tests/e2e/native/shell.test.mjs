import assert from "node:assert/strict";
import { accessSync, constants, readdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { after, before, describe, it } from "node:test";

import { QUIET_PAGE, settleOnQuietPage, startApp, waitFor, webProcessOf } from "./harness.mjs";

// Whether this machine has a GPU render node the user may open.
function gpuReachable() {
  try {
    return readdirSync("/dev/dri")
      .filter((name) => name.startsWith("renderD"))
      .some((name) => {
        try {
          accessSync(`/dev/dri/${name}`, constants.R_OK | constants.W_OK);
          return true;
        } catch {
          return false;
        }
      });
  } catch {
    return false;
  }
}

describe("the shell's window and bridge", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  it("opens the window main centred at 1400 x 1000 with its title and minimum size", async () => {
    const main = await waitFor(() => app.windows().find((w) => w.title === "Larkspan - Task Execution Companion" && w.width > 100), {
      what: "the main window",
    });
    assert.equal(main.width, 1400);
    assert.equal(main.height, 1000);
    assert.equal(main.x, (1920 - 1400) / 2);
    assert.equal(main.y, (1200 - 1000) / 2);
    assert.match(app.xprop(main.id, "WM_NORMAL_HINTS"), /minimum size: 375 by 667/);
  });

  it("serves the root page from app://localhost with the bridge globals", async () => {
    assert.match(await app.url(), /^app:\/\/localhost\//);
    const globals = await app.execute(
      "return [typeof window.__LARKSPAN__, typeof window.__LARKSPAN_INTERNALS__, window.__LARKSPAN__.os.type(), window.isSecureContext]",
    );
    assert.deepEqual(globals, ["object", "object", "linux", true]);
  });

  it("has the page painted on the CPU when no GPU can be reached, and on the GPU otherwise", async () => {
    const pid = await waitFor(() => webProcessOf(app), { what: "the web process" });
    const environment = readFileSync(`/proc/${pid}/environ`).toString().split("\0");
    const cpu = environment.find((e) => e.startsWith("WEBKIT_SKIA_ENABLE_CPU_RENDERING="));
    assert.equal(cpu, gpuReachable() ? undefined : "WEBKIT_SKIA_ENABLE_CPU_RENDERING=1");
  });

  it("keeps an event marked to wait for the page's first listener, and drops an unmarked one nobody hears", async () => {
    const heard = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const internals = window.__LARKSPAN_INTERNALS__;
      internals.dispatchEvent("test://unheard", { n: 1 });
      internals.dispatchEvent("test://unheard", { n: 2 }, true);
      const got = [];
      window.__LARKSPAN__.event.listen("test://unheard", (e) => got.push(e.payload.n)).then((stop) => {
        internals.dispatchEvent("test://unheard", { n: 3 });
        stop();
        done(got);
      });`);
    assert.deepEqual(heard, [2, 3]);
  });

  it("keeps the notice of an address refused by a click until the page listens for it", async () => {
    // The quiet page runs no interface code, so nothing listens for refusals when the link is clicked: as
    // with a page whose code has not started yet.
    const address = "https://example.test/refused-before-listening";
    await app.execute(
      `const a = document.createElement("a"); a.id = "refused-early"; a.href = arguments[0]; a.target = "_blank"; a.textContent = "elsewhere";
      document.body.prepend(a);`,
      address,
    );
    await app.click("#refused-early");
    // The refusal reaches the page a moment after the click; each look listens anew and stops again.
    const url = await waitFor(
      () =>
        app.executeAsync(`const done = arguments[arguments.length - 1];
        let got = null;
        window.__LARKSPAN__.event.listen("larkspan://open-refused", (e) => { got = e.payload.url; }).then((stop) => {
          stop();
          done(got);
        });`),
      { what: "the refused address, heard by a listener that came after the click" },
    );
    assert.equal(url, address);
    assert.equal(await app.url(), QUIET_PAGE);
  });

  it("rejects an unknown command with the shell's text", async () => {
    assert.deepEqual(await app.invoke("nope"), { ok: false, error: "Command nope not found" });
  });

  it("answers granted plugin commands and refuses the others", async () => {
    assert.deepEqual(await app.invoke("plugin:os|platform"), { ok: true, value: "linux" });
    const hostname = await app.invoke("plugin:os|hostname");
    assert.equal(hostname.ok, false);
    assert.match(hostname.error, /not allowed/);
    const elsewhere = await app.invoke("plugin:opener|open_url", { url: "https://example.com/" });
    assert.equal(elsewhere.ok, false);
    const deepLink = await app.invoke("plugin:deep-link|get_current");
    assert.equal(deepLink.ok, false);
  });

  it("delivers events emitted through the event plugin to listeners", async () => {
    const received = await app.executeAsync(`const done = arguments[arguments.length - 1];
      window.__LARKSPAN__.event.listen("deep-link://new-url", (e) => done(e.payload))
        .then(() => window.__LARKSPAN__.event.emit("deep-link://new-url", ["larkspan://task/1"]));`);
    assert.deepEqual(received, ["larkspan://task/1"]);
  });

  it("keeps document.cookie at the app origin", async () => {
    const cookies = await app.execute(`
      document.cookie = "larkspan-ui-locale=zh-CN; path=/; max-age=31536000";
      document.cookie = "gone=1; path=/; max-age=0";
      document.cookie = "session=abc; path=/";
      const kept = document.cookie;
      document.cookie = "session=; max-age=0";
      return [kept, document.cookie];`);
    assert.deepEqual(cookies, ["session=abc; larkspan-ui-locale=zh-CN", "larkspan-ui-locale=zh-CN"]);
  });

  it("keeps pages of other origins out of the window that holds the bridge", async () => {
    let requests = 0;
    const server = createServer((request, response) => {
      requests += 1;
      response.setHeader("content-type", "text/html");
      response.end("<!doctype html><title>elsewhere</title><p>elsewhere</p>");
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const elsewhere = `http://127.0.0.1:${server.address().port}/`;
      const opened = await app.execute(
        `const [url] = arguments;
        const popup = window.open(url, "_blank");
        location.href = url;
        return popup === null;`,
        elsewhere,
      );
      assert.equal(opened, true);
      // The refused navigation leaves the page in place: it still answers, at the app origin.
      await new Promise((resolve) => setTimeout(resolve, 1500));
      assert.equal(await app.url(), QUIET_PAGE);
      assert.equal(await app.execute("return typeof window.__LARKSPAN__"), "object");
      assert.equal(requests, 0);
    } finally {
      server.close();
      await settleOnQuietPage(app);
    }
  });

  it("refuses calls without the page's secret", async () => {
    const seen = await app.executeAsync(`const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.larkspan.postMessage(JSON.stringify({ s: "guess", cmd: "nope", args: {} }))
        .then((reply) => done(["answered", reply]), (error) => done(["refused", String(error.message || error)]));`);
    assert.deepEqual(seen, ["refused", "forbidden"]);
  });
});
