// Clients that send slowly or never finish: a thousand of them, reconnecting as soon as they are cut
// off, do not keep a fresh request from being answered, with the service at the common descriptor limit.
import assert from "node:assert/strict";
import net from "node:net";
import { after, before, describe, it } from "node:test";
import { startService } from "./helpers.mjs";

const FLOOD = 1000;

// Opens `count` connections that each send `opening` and then one byte of `trickle` every 500 ms,
// never finishing; a connection the service closes is opened again at once. stop() ends them all.
function flood(port, count, opening, trickle) {
  const sockets = new Set();
  let stopped = false;
  let cutOff = 0;
  const open = () => {
    if (stopped) return;
    const socket = net.connect(port, "127.0.0.1");
    sockets.add(socket);
    socket.setNoDelay(true);
    socket.on("error", () => {});
    socket.on("data", () => {});
    let sent = 0;
    let timer = null;
    socket.on("connect", () => {
      socket.write(opening);
      timer = setInterval(() => socket.write(trickle[sent++ % trickle.length]), 500);
    });
    socket.on("close", () => {
      clearInterval(timer);
      sockets.delete(socket);
      if (stopped) return;
      cutOff += 1;
      setImmediate(open);
    });
  };
  for (let i = 0; i < count; i++) open();
  return {
    open: () => sockets.size,
    cutOff: () => cutOff,
    stop() {
      stopped = true;
      for (const socket of sockets) socket.destroy();
    },
  };
}

async function until(check, what, ms = 60_000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe("slow clients", () => {
  let service;
  let port;
  before(async () => {
    service = await startService([], { fileLimit: 1024 });
    port = Number(new URL(service.base).port);
  });
  after(() => service.stop());

  const FLOODS = [
    ["headers sent slowly", "GET /api/v1/auth/csrf HTTP/1.1\r\nHost: 127.0.0.1\r\n", "X-Slow: header-line-that-never-ends\r\n"],
    [
      "a sign-in body sent slowly",
      'POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{"identifier":"',
      "a",
    ],
  ];
  for (const [name, opening, trickle] of FLOODS) {
    it(`answers a fresh request while a thousand clients keep sending ${name}`, async () => {
      const slow = flood(port, FLOOD, opening, trickle);
      try {
        // Every slow connection has been opened (and the oldest cut off to make room) at least once.
        await until(() => slow.cutOff() >= FLOOD, "the service to cut the oldest slow connections off");
        for (let i = 0; i < 5; i++) {
          const res = await fetch(`${service.api}/auth/csrf`, { signal: AbortSignal.timeout(30_000) });
          assert.equal(res.status, 200);
          assert.equal(typeof (await res.json()).csrf_token, "string");
        }
        assert.ok(slow.open() > 0, "the flood stopped before the fresh requests were made");
      } finally {
        slow.stop();
      }
    });
  }
});
