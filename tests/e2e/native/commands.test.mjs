import assert from "node:assert/strict";
import { hostname } from "node:os";
import { after, before, describe, it } from "node:test";

import { startApp } from "./harness.mjs";

describe("the application's own commands through the real bridge", () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => {
    await app?.stop();
  });

  it("greets, and rejects a missing name with the argument error", async () => {
    assert.deepEqual(await app.invoke("greet", { name: "Ada" }), { ok: true, value: "Hello, Ada! Welcome to Larkspan!" });
    assert.deepEqual(await app.invoke("greet", {}), {
      ok: false,
      error: "invalid args `name` for command `greet`: command greet missing required key name",
    });
  });

  it("answers the application's and the system's identity", async () => {
    assert.deepEqual(await app.invoke("get_app_info"), {
      ok: true,
      value: { name: "Larkspan", version: "0.0.16", shell_version: "2.10.2" },
    });
    assert.deepEqual(await app.invoke("get_system_info"), {
      ok: true,
      value: { os: "linux", arch: "x86_64", platform: "linux", hostname: hostname() },
    });
  });

  it("leaves names it does not know to the shell", async () => {
    assert.deepEqual(await app.invoke("Greet", { name: "Ada" }), { ok: false, error: "Command Greet not found" });
  });

  it("registers, dispatches with the event, and unregisters a hotkey", async () => {
    const registered = await app.invoke("register_local_hotkey", { accelerator: " Ctrl + Shift + K ", action: "open" });
    assert.equal(registered.ok, true);
    assert.equal(registered.value.accelerator, "ctrl+shift+k");
    assert.match(registered.value.id, /^local-[0-9a-f]{16}$/);

    const [event, dispatched] = await app.executeAsync(`const done = arguments[arguments.length - 1];
      let payload;
      window.__LARKSPAN__.event
        .listen("larkspan://local-hotkey", (e) => { payload = e.payload; })
        .then(() => window.__LARKSPAN__.core.invoke("dispatch_local_hotkey", { accelerator: "CTRL+SHIFT+k" }))
        .then((result) => {
          const check = () => (payload ? done([payload, result]) : setTimeout(check, 20));
          check();
        });`);
    assert.deepEqual(dispatched, [registered.value]);
    assert.deepEqual(event, [registered.value]);

    assert.deepEqual(await app.invoke("unregister_local_hotkey", { hotkeyId: registered.value.id }), {
      ok: true,
      value: { ok: true, removed: true, hotkey_id: registered.value.id },
    });
    assert.deepEqual(await app.invoke("list_local_hotkeys"), { ok: true, value: [] });
  });

  it("writes and reads the clipboard through the powershell stand-in", async () => {
    assert.deepEqual(await app.invoke("set_local_clipboard", { content: "  héllo\nwörld \n" }), { ok: true, value: { ok: true } });
    assert.deepEqual(await app.invoke("get_local_clipboard"), { ok: true, value: { ok: true, content: "  héllo\nwörld" } });
  });

  it("rejects the sign-in commands with the bare code", async () => {
    assert.deepEqual(await app.invoke("mobile_auth_sign_in_with_google", { payload: { serverClientId: "s", nonce: "n" } }), {
      ok: false,
      error: "unsupported_platform",
    });
    assert.deepEqual(await app.invoke("mobile_auth_clear_google_credential_state"), { ok: true, value: null });
  });

  it("answers the calendar-mirror plugin with its error object", async () => {
    assert.deepEqual(await app.invoke("plugin:calendar-mirror|get_permission_status"), {
      ok: false,
      error: { code: "unsupported_platform", message: "Calendar mirroring is only available on macOS, iOS, and Android" },
    });
  });
});
