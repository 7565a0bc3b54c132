import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";

import { QUIET_PAGE, startApp, waitFor } from "./harness.mjs";

// Puts a frame into the quiet page; its script tries to move the window to `app://localhost/...?case=<name>`
// every way a sandbox with allow-popups leaves open, then tells the page it is done.
function frameTrying(sandbox, name) {
  const to = `app://localhost/manifest.webmanifest?case=${name}`;
  const script = [
    `window.open('${to}-blank', '_blank');`,
    `window.open('${to}-named', 'elsewhere');`,
    `try { window.open('${to}-top', '_top'); } catch (e) {}`,
    `try { window.open('${to}-parent', '_parent'); } catch (e) {}`,
    `var a = document.createElement('a'); a.href = '${to}-link'; a.target = '_top'; document.body.appendChild(a); a.click();`,
    `var b = document.createElement('a'); b.href = '${to}-link-blank'; b.target = '_blank'; document.body.appendChild(b); b.click();`,
    `parent.postMessage('tried', '*');`,
  ].join(" ");
  return `const done = arguments[arguments.length - 1];
    window.addEventListener("message", (event) => { if (event.data === "tried") done(true); });
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", ${JSON.stringify(sandbox)});
    frame.srcdoc = ${JSON.stringify(`<body><script>${script}</script></body>`)};
    document.body.appendChild(frame);`;
}

describe("frames inside the page and the window", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  it("a sandboxed frame with allow-popups cannot move the window, by window.open or by a link", async () => {
    const entries = await app.execute("return history.length");
    assert.equal(await app.executeAsync(frameTrying("allow-scripts allow-popups", "sandboxed")), true);
    // Whatever was asked for has been asked by now; watch for a while that the window stays put.
    const until = Date.now() + 3000;
    while (Date.now() < until) {
      assert.equal(await app.url(), QUIET_PAGE);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(await app.execute("return history.length"), entries, "no load of the window was started");
  });

  it("the same frame allowed to navigate the top does move it, so the check above can see a move", async () => {
    await app.navigate(QUIET_PAGE);
    await app.executeAsync(frameTrying("allow-scripts allow-popups allow-top-navigation", "allowed"));
    await waitFor(async () => (await app.url()).includes("?case=allowed-"), { what: "the allowed frame's move" });
  });

  it("the page itself still opens the interface's own pages in its window", async () => {
    await app.navigate(QUIET_PAGE);
    await app.execute(`window.open("/manifest.webmanifest?own=1", "_blank", "noopener,noreferrer")`);
    await waitFor(async () => (await app.url()) === "app://localhost/manifest.webmanifest?own=1", {
      what: "the page's own window.open to load here",
    });
  });
});
