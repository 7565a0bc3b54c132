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

// In a document: loads `urls.image`, `urls.media` and `urls.fetch` and answers each "loaded" or "refused".
const PROBE_LOADS = `function probeLoads(urls, done) {
  const out = {};
  const settle = (kind, value) => {
    if (kind in out) return;
    out[kind] = value;
    if (Object.keys(out).length === 3) done(out);
  };
  const image = new Image();
  image.onload = () => settle("image", image.naturalWidth === 1 ? "loaded" : "wrong image");
  image.onerror = () => settle("image", "refused");
  image.src = urls.image;
  const audio = document.createElement("audio");
  audio.preload = "auto";
  audio.onloadedmetadata = () => settle("media", audio.duration > 0 ? "loaded" : "wrong media");
  audio.onerror = () => settle("media", "refused");
  audio.src = urls.media;
  (document.body || document.documentElement).appendChild(audio);
  fetch(urls.fetch).then((r) => r.text()).then(
    (text) => settle("fetch", text === "kept by the app" ? "loaded" : "wrong text"),
    () => settle("fetch", "refused"));
  setTimeout(() => ["image", "media", "fetch"].forEach((kind) => settle(kind, "no answer")), 15000);
}`;

const ONE_PIXEL_PNG = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// A tenth of a second of silence: 8 kHz, 8-bit mono PCM.
function silentWav() {
  const samples = 800;
  const wav = Buffer.alloc(44 + samples, 0x80);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + samples, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(8000, 24);
  wav.writeUInt32LE(8000, 28);
  wav.writeUInt16LE(1, 32);
  wav.writeUInt16LE(8, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(samples, 40);
  return wav;
}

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

  it("serves the app page's image and fetch loads and refuses image, media and fetch from a sandboxed frame", async () => {
    writeFileSync(join(appData, "images", "dot.png"), Buffer.from(ONE_PIXEL_PNG, "base64"));
    writeFileSync(join(appData, "images", "tone.wav"), silentWav());
    const urls = {
      image: local(join(appData, "images", "dot.png")),
      media: local(join(appData, "images", "tone.wav")),
      fetch: local(join(appData, "images", "note.txt")),
    };
    // This engine's media player has no source for a custom scheme: it fails with a format error on any
    // document's asset address (measured: the same sound plays from a blob: address), so the app page's
    // media load cannot be seen to succeed; its image and fetch can.
    const fromPage = await app.executeAsync(`${PROBE_LOADS}; probeLoads(arguments[0], arguments[arguments.length - 1]);`, urls);
    assert.deepEqual({ image: fromPage.image, fetch: fromPage.fetch }, { image: "loaded", fetch: "loaded" });
    // A sandboxed frame has an opaque origin of its own, although its document is the app's.
    const framed = await app.executeAsync(
      `const done = arguments[arguments.length - 1];
      const frame = document.createElement("iframe");
      frame.sandbox = "allow-scripts";
      frame.srcdoc = "<script>" + ${JSON.stringify(PROBE_LOADS)} + ";probeLoads(" + JSON.stringify(arguments[0]) +
        ", (r) => parent.postMessage(r, '*'))</" + "script>";
      window.addEventListener("message", (event) => done(event.data), { once: true });
      document.body.appendChild(frame);`,
      urls,
    );
    assert.deepEqual(framed, { image: "refused", media: "refused", fetch: "refused" });
    assert.equal(await app.url(), QUIET_PAGE);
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
