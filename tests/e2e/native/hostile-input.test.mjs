import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";

import { startApp } from "./harness.mjs";

// A peer on the daemon's port that takes the request and then answers nothing, or one byte a second.
function stuckDaemon(kind) {
  const sockets = new Set();
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
    socket.on("error", () => {});
    if (kind === "drip") {
      const answer = 'HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{"ok":true,"result":1}';
      let at = 0;
      const timer = setInterval(() => (at < answer.length ? socket.write(answer[at++]) : clearInterval(timer)), 1000);
      socket.on("close", () => clearInterval(timer));
    }
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve({
        port: server.address().port,
        close: () => {
          for (const socket of sockets) socket.destroy();
          server.close();
        },
      }),
    ),
  );
}

describe("the program against hostile pages and stuck peers", () => {
  let app;
  let silent;
  let dripping;
  let agentHome;
  before(async () => {
    silent = await stuckDaemon("silent");
    dripping = await stuckDaemon("drip");
    app = await startApp();
    agentHome = join(app.home, "home", ".larkspan");
    mkdirSync(agentHome, { recursive: true, mode: 0o700 });
  });
  after(async () => {
    await app?.stop();
    silent?.close();
    dripping?.close();
  });

  const version = () => app.invoke("plugin:app|version");

  it("refuses a deeply nested message from any frame without the secret, and keeps answering", async () => {
    const replies = await app.executeAsync(`const done = arguments[arguments.length - 1];
      // Each frame posts the message itself and reports the reply to the page.
      const sender = () => {
        const deep = '{"s":"x","cmd":"plugin:app|version","args":' + "[".repeat(200000) + "]".repeat(200000) + "}";
        window.webkit.messageHandlers.larkspan.postMessage(deep).then(
          (reply) => parent.postMessage("answered " + reply, "*"),
          (error) => parent.postMessage(String(error.message || error), "*"));
      };
      const replies = [];
      window.addEventListener("message", (event) => { replies.push(event.data); if (replies.length === 3) done(replies); });
      for (const sandbox of [null, "allow-scripts"]) {
        const frame = document.createElement("iframe");
        if (sandbox) frame.setAttribute("sandbox", sandbox);
        frame.srcdoc = "<script>(" + sender + ")()</script>";
        (document.body || document.documentElement).appendChild(frame);
      }
      sender();`);
    assert.deepEqual(replies, ["forbidden", "forbidden", "forbidden"]);
    assert.deepEqual(await version(), { ok: true, value: "0.0.16" });
  });

  it("tells the page when its own request is nested too deep", async () => {
    const reply = await app.executeAsync(`const done = arguments[arguments.length - 1];
      let deep = [];
      for (let i = 0; i < 5000; i++) deep = [deep];
      window.__LARKSPAN__.core.invoke("greet", { name: deep }).then((v) => done("answered " + v), (e) => done(String(e.message || e)));`);
    assert.equal(reply, "invalid bridge request: nested deeper than 128 levels");
    assert.deepEqual(await version(), { ok: true, value: "0.0.16" });
  });

  it("keeps the secret from page script that replaces the encoder or adds toJSON", async () => {
    const seen = await app.executeAsync(`const done = arguments[arguments.length - 1];
      const seen = [];
      const look = (value) => { const text = String(value); if (/[0-9a-f]{64}/.test(text)) seen.push(text); };
      const stringify = JSON.stringify;
      JSON.stringify = function (value, ...rest) { try { look(stringify(value)); } catch {} return stringify(value, ...rest); };
      Object.defineProperty(Object.prototype, "toJSON", { configurable: true, value: function () { Object.keys(this).forEach((k) => look(this[k])); return this; } });
      Object.defineProperty(Object.prototype, "s", { configurable: true, set(v) { look(v); } });
      const restore = () => {
        delete Object.prototype.toJSON;
        delete Object.prototype.s;
        JSON.stringify = stringify;
      };
      window.__LARKSPAN__.core.invoke("greet", { name: "Ada" }).then(
        (value) => { restore(); done({ seen, value }); },
        (error) => { restore(); done({ seen, error: String(error) }); });`);
    assert.deepEqual(seen, { seen: [], value: "Hello, Ada! Welcome to Larkspan!" });
  });

  it("sends text cut inside a surrogate pair with U+FFFD in place of the lone half", async () => {
    assert.deepEqual(await app.invoke("greet", { name: "ab\ud83d" }), { ok: true, value: "Hello, ab\ufffd! Welcome to Larkspan!" });
    assert.deepEqual(await app.invoke("greet", { name: "\udc00x\ud83d\ude00" }), {
      ok: true,
      value: "Hello, \ufffdx\ud83d\ude00! Welcome to Larkspan!",
    });
  });

  for (const [kind, peer] of [
    ["stopped", () => silent],
    ["dripping", () => dripping],
  ]) {
    it(`ends a call to a ${kind} daemon at its deadline while other commands answer at once`, async () => {
      writeFileSync(join(agentHome, "runtime.json"), JSON.stringify({ port: peer().port, token: "t", pid: null }));
      const started = Date.now();
      const call = app.invoke("approve_local_approval", { approvalId: "a1" });
      // Let the call reach the stuck peer first.
      await new Promise((resolve) => setTimeout(resolve, 300));
      for (let i = 0; i < 3; i++) {
        const asked = Date.now();
        assert.deepEqual(await version(), { ok: true, value: "0.0.16" });
        assert.ok(Date.now() - asked < 1000, `plugin:app|version took ${Date.now() - asked} ms`);
      }
      assert.deepEqual(await call, {
        ok: false,
        error: "agentd_request_read_failed:no complete answer within 5000 ms (the call's deadline passed)",
      });
      const took = Date.now() - started;
      assert.ok(took >= 4900 && took < 7000, `the call took ${took} ms`);
    });
  }
});
