// The companion pages in the real window, signed in at app://localhost against the service stand-in:
// the camera and microphone of the interface's own origin are granted (WebKit's mock capture devices
// stand in under automation), a frame of another origin is refused, and "/companion", "/companion-bak"
// and the review of a session open with no script error. Camera then microphone raise no error banner;
// a camera double-clicked and turned off leaves no track running.
import assert from "node:assert/strict";
import { describe, it } from "node:test";

import { SERVICE_API, assertNoPageErrors, openPage, serviceAndWindow, signUpInWindow, waitFor } from "./harness.mjs";

// Asks for both devices; answers the track kinds or the error's name.
const CAPTURE = `const done = arguments[arguments.length - 1];
  navigator.mediaDevices.getUserMedia({ audio: true, video: true })
    .then((s) => { const kinds = s.getTracks().map((t) => t.kind).sort(); s.getTracks().forEach((t) => t.stop()); done(kinds); })
    .catch((e) => done(e.name || String(e)));`;

// A frame of an opaque origin (sandboxed) tries the same. The window decides by the page's own address,
// so frames are kept out by WebKit's permissions policy: the interface never delegates the devices.
const CAPTURE_IN_FOREIGN_FRAME = `const done = arguments[arguments.length - 1];
  window.addEventListener("message", (e) => { if (e.data && e.data.capture) done(e.data.capture); });
  const frame = document.createElement("iframe");
  frame.setAttribute("sandbox", "allow-scripts");
  frame.srcdoc = "<script>const say = (v) => parent.postMessage({ capture: v }, '*');" +
    "if (!navigator.mediaDevices) say('unavailable'); else navigator.mediaDevices.getUserMedia({ audio: true, video: true })" +
    ".then(() => say('granted'), (e) => say(e.name || 'refused'));<\\/script>";
  document.body.appendChild(frame);
  setTimeout(() => done("no answer"), 8000);`;

const fetchJson = `const done = arguments[arguments.length - 1];
  fetch(arguments[0], { credentials: "include" }).then((r) => r.json()).then(done, (e) => done(String(e)));`;

describe("the companion pages in the window", () => {
  // With compositing off, WebKit's video path can deadlock the web process when a camera preview stops
  // (its sink waits for the main thread while the main thread tears the player down): about once in a
  // hundred camera stops here. Users run with compositing on, and so do these tests.
  const started = serviceAndWindow({ env: { WEBKIT_DISABLE_COMPOSITING_MODE: null } });

  it("grants the app origin the camera and microphone, refuses another origin, and opens every companion page", async () => {
    const { app } = started;
    await signUpInWindow(app, "companion-window");

    await openPage(
      app,
      "app://localhost/companion/",
      () => app.execute(`return document.querySelector("main[data-channel]")?.dataset.channel === "ready"`),
      "the live channel",
    );
    assert.deepEqual(await app.executeAsync(CAPTURE), ["audio", "video"]);
    const refused = await app.executeAsync(CAPTURE_IN_FOREIGN_FRAME);
    assert.notEqual(refused, "granted");
    assert.notEqual(refused, "no answer");

    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent === "开启视觉").click()`);
    await waitFor(() => app.execute(`return (document.querySelector("[data-testid=companion-preview]")?.videoWidth ?? 0) > 0`), { what: "the camera preview" });
    const session = await app.executeAsync(fetchJson, `${SERVICE_API}/companion/sessions/active`);
    assert.ok(session?.id, JSON.stringify(session));
    // Then the microphone: its writes to the session land like the camera's, and no error banner shows.
    // Clicked through the driver, as a user's click: the recorder's audio context starts only on one.
    await app.execute(`[...document.querySelectorAll("button")].find((b) => b.textContent === "开启麦克风").dataset.journey = "microphone"`);
    await app.click("[data-journey=microphone]");
    const mic = await waitFor(
      () =>
        app.execute(`const on = [...document.querySelectorAll("button")].some((b) => b.textContent.includes("停止麦克风"));
          const alert = document.querySelector("[data-testid=companion-status][role=alert]");
          return alert ? { alert: alert.textContent } : on ? { on } : null;`),
      { what: "the microphone to start" },
    );
    assert.deepEqual(mic, { on: true });
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.equal(await app.execute(`return document.querySelector("[data-testid=companion-status][role=alert]")?.textContent ?? null`), null);
    await assertNoPageErrors(app);

    await openPage(
      app,
      "app://localhost/companion-bak/",
      () => app.execute(`return document.querySelector("[data-testid=workspace-status]")?.textContent.startsWith("连接正常")`),
      "the workspace",
    );
    await assertNoPageErrors(app);

    await openPage(
      app,
      `app://localhost/review/companion/${session.id}/`,
      () => app.execute(`return document.querySelector("h1")?.textContent === "Companion session detail"`),
      "the review",
    );
    assert.match(await app.execute(`return document.body.innerText`), new RegExp(`Session: ${session.id.slice(0, 8)}`));
    await assertNoPageErrors(app);
  });

  // The user's double click on the camera button, then the button once more to turn it off: every
  // track the page was given has ended, so the camera light is off.
  it("a camera double-clicked and then turned off leaves no track running", async () => {
    const { app } = started;
    await signUpInWindow(app, "companion-camera");
    await openPage(
      app,
      "app://localhost/companion/",
      () => app.execute(`return document.querySelector("main[data-channel]")?.dataset.channel === "ready"`),
      "the live channel",
    );
    // The tracks the page is given, kept where the test can read them, from a camera that takes its
    // time to start, as real ones do, so the double click's second click lands while it starts.
    // Replaced on the prototype: WebKit may collect navigator.mediaDevices' wrapper and make a new one,
    // which drops a function set on the object itself.
    await app.execute(`const ask = MediaDevices.prototype.getUserMedia;
      window.__tracks = [];
      MediaDevices.prototype.getUserMedia = async function (constraints) {
        await new Promise((resolve) => setTimeout(resolve, 500));
        const stream = await ask.call(this, constraints);
        window.__tracks.push(...stream.getTracks());
        return stream;
      };`);
    const cameraButton = (label) =>
      app.execute(
        `const b = [...document.querySelectorAll("button")].find((x) => x.getAttribute("aria-label") === arguments[0] || x.textContent === arguments[0]);
        if (!b || b.disabled) return null;
        const r = b.getBoundingClientRect();
        return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };`,
        label,
      );
    // Pointer clicks through the driver, as the user's: `times` of them in quick succession.
    const clickAt = (point, times = 1) =>
      app.actions([
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", duration: 0, x: point.x, y: point.y },
            ...Array.from({ length: times }, () => [
              { type: "pointerDown", button: 0 },
              { type: "pointerUp", button: 0 },
            ]).flat(),
          ],
        },
      ]);
    await clickAt(await waitFor(() => cameraButton("开启视觉"), { what: "the camera button" }), 2);
    await waitFor(() => app.execute(`return document.querySelector("[data-testid=companion-feed]")?.innerText.includes("摄像头已开启")`), {
      what: "the camera to start",
    });
    // The double click's second click came while the camera started and was ignored, and the user turns
    // it off now (on a busy machine the camera may have started within the double click, which the
    // second click then turned off again).
    const settled = await waitFor(
      async () => {
        const on = await cameraButton("关闭视觉");
        if (on) return { on };
        return (await cameraButton("开启视觉")) ? { on: null } : null;
      },
      { what: "the camera button to answer again" },
    );
    if (settled.on) await clickAt(settled.on);
    await waitFor(() => cameraButton("开启视觉"), { what: "the camera to be off" });
    // Long enough for a second camera request, had one been made, to have answered.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.deepEqual(await app.execute(`return window.__tracks.map((t) => t.readyState)`), ["ended"]);
    await assertNoPageErrors(app);
  });
});
