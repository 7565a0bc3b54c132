// What the window serves: the browser tests' server answers by the same rule as the window's app origin,
// and the local-file protocol serves files below the application-data folder to the app's own pages
// and refuses every way out of it.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { startAssetServer } from "../support/asset-server.mjs";
import { repoRoot } from "../support/service.mjs";
import { QUIET_PAGE, startApp } from "./harness.mjs";

// In the window: {status, type, cacheControl, sha256} of a fetch, or {error} when the request fails outright.
const FETCH_IN_PAGE = `const done = arguments[arguments.length - 1];
  fetch(arguments[0]).then(async (response) => {
    const digest = await crypto.subtle.digest("SHA-256", await response.arrayBuffer());
    done({ status: response.status, type: response.headers.get("content-type"),
           cacheControl: response.headers.get("cache-control"),
           sha256: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, "0")).join("") });
  }, (error) => done({ error: String(error) }));`;

let app;
let server;

before(async () => {
  server = await startAssetServer({ roots: [join(repoRoot, "web", "out")] });
  app = await startApp();
});

after(async () => {
  await app?.stop();
  await server?.stop();
});

describe("the browser tests' server", () => {
  it("answers a payload, a dynamic route and a missing path as the window does", async () => {
    const cases = {
      "/login/__next.login.__PAGE__.txt": "text/x-component",
      "/index.txt?_rsc=abc": "text/x-component",
      "/task/t-123": "text/html; charset=utf-8",
      "/task/t-123/__next._tree.txt": "text/x-component",
      "/no/such/file.js": "text/html; charset=utf-8",
      "/today/": "text/html; charset=utf-8",
    };
    const fallback = await app.executeAsync(FETCH_IN_PAGE, "app://localhost/index.html");
    for (const [path, type] of Object.entries(cases)) {
      const inWindow = await app.executeAsync(FETCH_IN_PAGE, `app://localhost${path}`);
      const response = await fetch(`http://127.0.0.1:${server.port}${path}`);
      const body = Buffer.from(await response.arrayBuffer());
      const served = {
        status: response.status,
        type: response.headers.get("content-type"),
        cacheControl: response.headers.get("cache-control"),
        sha256: createHash("sha256").update(body).digest("hex"),
      };
      assert.deepEqual(served, inWindow, path);
      assert.equal(served.type, type, path);
      // A missing path is the root page, a dynamic route its own export.
      assert.equal(served.sha256 === fallback.sha256, path === "/no/such/file.js", path);
    }
  });
});

describe("the local-file protocol", () => {
  let appData;
  const local = (path) => `asset://localhost/${encodeURIComponent(path)}`;

  before(() => {
    appData = join(app.env.XDG_DATA_HOME, "com.quelvarin.larkspan");
    mkdirSync(join(appData, "images"), { recursive: true });
    writeFileSync(join(appData, "images", "note.txt"), "kept by the app");
    const outside = join(app.home, "outside");
    mkdirSync(outside, { recursive: true });
    writeFileSync(join(outside, "secret.txt"), "not for pages");
    symlinkSync(join(outside, "secret.txt"), join(appData, "images", "link.txt"));
    symlinkSync(outside, join(appData, "elsewhere"));
  });

  it("serves a file below the application-data folder to the app's page", async () => {
    const sha256 = createHash("sha256").update("kept by the app").digest("hex");
    const answer = await app.executeAsync(FETCH_IN_PAGE, local(join(appData, "images", "note.txt")));
    // Files on disk may change while the program runs: never kept.
    assert.deepEqual(answer, { status: 200, type: "text/plain; charset=utf-8", cacheControl: "no-cache", sha256 });
  });

  it("refuses paths that lead out of the folder, and says when a file inside is missing", async () => {
    const outside = join(app.home, "outside", "secret.txt");
    const cases = [
      [local(outside), 403],
      [local(`${appData}/../../outside/secret.txt`), 403],
      [`asset://localhost${appData}/%2e%2e/%2e%2e/outside/secret.txt`, 403],
      [`asset://localhost${appData}/..%2F..%2Foutside%2Fsecret.txt`, 403],
      [local(join(appData, "images", "link.txt")), 403],
      [local(join(appData, "elsewhere", "secret.txt")), 403],
      [local(appData), 403],
      [local("/etc/passwd"), 403],
      [local(join(appData, "images", "missing.txt")), 404],
    ];
    for (const [url, status] of cases) {
      const answer = await app.executeAsync(FETCH_IN_PAGE, url);
      assert.equal(answer.status, status, url);
    }
  });

  it("gives frames of other origins nothing", async () => {
    const url = local(join(appData, "images", "note.txt"));
    // A sandboxed frame has an opaque origin of its own, although its document is the app's.
    const result = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      frame.sandbox = "allow-scripts";
      frame.srcdoc = "<script>fetch(" + JSON.stringify(arguments[0]) + ").then(r => r.text())" +
        ".then(t => parent.postMessage('read:' + t, '*'), e => parent.postMessage('refused', '*'))</" + "script>";
      window.addEventListener("message", (event) => done(String(event.data)), { once: true });
      document.body.appendChild(frame);`,
      url,
    );
    assert.equal(result, "refused");
    assert.equal(await app.url(), QUIET_PAGE);
  });
});
