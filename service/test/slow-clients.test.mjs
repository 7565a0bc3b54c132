// Clients that send slowly or never finish: a thousand of them, reconnecting as soon as they are cut
// off, do not keep a fresh request from being answered, with the service at the common descriptor limit.
// Honest slow clients are never cut off, and clients that never read what they asked for cannot take
// the descriptors others need.
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import { after, before, describe, it } from "node:test";
import { LISTEN_BACKLOG } from "../lib/app.mjs";
import { Client, PAGE_ORIGIN, signedIn, signedInCookie, startService, uniqueEmail } from "./helpers.mjs";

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

// A multipart upload of `size` bytes, written by hand so that its pace is the test's: answers
// { socket, send(bytes), rest(), response } where response resolves to { status, text } (or to the
// error when the service drops the connection).
function rawUpload(service, cookie, size) {
  const boundary = "----larkspan-test-boundary";
  const head = Buffer.from(
    `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="big.bin"\r\nContent-Type: application/octet-stream\r\n\r\n`,
  );
  const tail = Buffer.from(`\r\n--${boundary}--\r\n`);
  const total = head.length + size + tail.length;
  const { port } = new URL(service.base);
  const socket = net.connect(Number(port), "127.0.0.1");
  socket.on("error", () => {});
  socket.write(
    `POST /api/v1/uploads/store HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${PAGE_ORIGIN}\r\nCookie: ${cookie}\r\n` +
      `Content-Type: multipart/form-data; boundary=${boundary}\r\nContent-Length: ${total}\r\nConnection: close\r\n\r\n`,
  );
  socket.write(head);
  let sent = 0;
  let text = "";
  socket.on("data", (chunk) => (text += chunk));
  const response = new Promise((resolve) => {
    socket.on("close", () => resolve({ status: Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0), text }));
  });
  return {
    socket,
    response,
    // Sends the next `bytes` of the file (fewer at its end); answers whether any were left.
    send(bytes) {
      const n = Math.min(bytes, size - sent);
      if (n > 0) socket.write(Buffer.alloc(n, 0x61));
      sent += n;
      if (sent === size && n > 0) socket.write(tail);
      return sent < size;
    },
  };
}

describe("honest slow clients", () => {
  // Ten times the pace of the defaults, so the test takes seconds: a body idle for one second is cut
  // off, one arriving at 30 KB/s or more is steady; at most 40 connections of ordinary requests.
  const LIMITS = { bodyIdleMs: 1000, steadyBytesPerSecond: 10_240, requestConnections: 40 };
  let service;
  let cookie;
  before(async () => {
    service = await startService([], { env: { LARKSPAN_SERVICE_LIMITS: JSON.stringify(LIMITS) } });
    ({ cookie } = await signedInCookie(service, "uploader"));
  });
  after(() => service.stop());

  it("accepts a 19 MB upload arriving steadily for longer than any deadline while fresh connections flood the service", async () => {
    const size = 19 * 1024 * 1024;
    const upload = rawUpload(service, cookie, size);
    // 3 MB a second (ten times 300 KB/s), in pieces every 20 ms: about seven seconds, seven idle deadlines.
    const piece = Math.round((3 * 1024 * 1024) / 50);
    const pacer = setInterval(() => upload.send(piece) || clearInterval(pacer), 20);
    // Meanwhile connections that never send a header keep arriving, past the budget of 40.
    const flood = new Set();
    const flooder = setInterval(() => {
      for (let i = 0; i < 10; i++) {
        const socket = net.connect(Number(new URL(service.base).port), "127.0.0.1");
        socket.on("error", () => {});
        socket.on("close", () => flood.delete(socket));
        flood.add(socket);
      }
    }, 50);
    try {
      const { status, text } = await upload.response;
      assert.equal(status, 201, text);
      assert.match(text, /"size":19922944/);
    } finally {
      clearInterval(pacer);
      clearInterval(flooder);
      for (const socket of flood) socket.destroy();
    }
  });

  it("cuts off an upload that stops sending, with 408", async () => {
    const upload = rawUpload(service, cookie, 1024 * 1024);
    upload.send(64 * 1024);
    const { status, text } = await upload.response;
    assert.equal(status, 408, text);
    assert.match(text, /request_timeout/);
  });
});

describe("clients that never read their downloads", () => {
  const READERS = 600;
  let service;
  before(async () => {
    service = await startService([], { fileLimit: 1024, env: { LARKSPAN_SERVICE_LIMITS: JSON.stringify({ writeIdleMs: 120_000 }) } });
  });
  after(() => service.stop());

  it("refuses what the budget cannot hold with 503 and Retry-After while a sign-up and an upload succeed", async () => {
    const owner = await signedIn(service, "downloads");
    const form = new FormData();
    form.set("file", new Blob([Buffer.alloc(8 * 1024 * 1024, 0x62)]), "big.bin");
    const stored = await owner.request("POST", "/uploads/store", { body: form });
    assert.equal(stored.status, 201);
    const { url } = (await owner.get(`/uploads/presign?file_path=${encodeURIComponent(stored.data.file_path)}`)).data;
    const target = new URL(url);

    // Each asks for the file, reads the status line and then nothing more. They come in waves the listen
    // queue holds: past it, on a busy machine, the kernel resets connections the service never sees.
    const sockets = [];
    const answers = [];
    const read = () =>
      new Promise((resolve) => {
        const socket = net.connect(Number(target.port), "127.0.0.1");
        sockets.push(socket);
        socket.on("error", (error) => resolve(`error ${error.code}`));
        socket.on("close", () => resolve("closed"));
        socket.once("data", (chunk) => {
          socket.pause();
          resolve(chunk.toString("latin1").split("\r\n\r\n")[0]);
        });
        socket.write(`GET ${target.pathname}${target.search} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
      });
    const wave = LISTEN_BACKLOG / 2;
    for (let from = 0; from < READERS; from += wave) {
      answers.push(...(await Promise.all(Array.from({ length: Math.min(wave, READERS - from) }, read))));
    }
    try {
      const held = answers.filter((a) => a.startsWith("HTTP/1.1 200"));
      const refused = answers.filter((a) => a.startsWith("HTTP/1.1 503"));
      assert.equal(held.length + refused.length, READERS, answers.filter((a) => !/^HTTP\/1\.1 (200|503)/.test(a)).join(" | "));
      assert.ok(held.length > 0 && refused.length > 0, `${held.length} held, ${refused.length} refused`);
      for (const answer of refused) assert.match(answer, /\r\nRetry-After: \d+/i);

      const client = new Client(service);
      const registered = await client.csrf().then(() => client.post("/auth/register", { email: uniqueEmail("meanwhile"), password: "passw0rd!" }));
      assert.equal(registered.status, 201, registered.text);
      const small = new FormData();
      small.set("file", new Blob(["hello"]), "note.txt");
      const uploaded = await client.request("POST", "/uploads/store", { body: small });
      assert.equal(uploaded.status, 201, uploaded.text);
      // The downloads were still held all along.
      assert.ok(sockets.filter((s) => !s.destroyed && !s.readableEnded).length >= held.length);
      assert.doesNotMatch(service.log(), /EMFILE|unhandled/);
    } finally {
      for (const socket of sockets) socket.destroy();
    }
  });
});

describe("write deadline", () => {
  it("drops a download whose client reads nothing of it", async (t) => {
    const service = await startService([], { env: { LARKSPAN_SERVICE_LIMITS: JSON.stringify({ writeIdleMs: 1000 }) } });
    t.after(() => service.stop());
    const owner = await signedIn(service, "stalled");
    // Larger than what the kernel buffers on both ends of a loopback connection.
    const size = 19 * 1024 * 1024;
    const form = new FormData();
    form.set("file", new Blob([Buffer.alloc(size, 0x63)]), "big.bin");
    const stored = await owner.request("POST", "/uploads/store", { body: form });
    const { url } = (await owner.get(`/uploads/presign?file_path=${encodeURIComponent(stored.data.file_path)}`)).data;
    const target = new URL(url);
    const socket = net.connect(Number(target.port), "127.0.0.1");
    socket.on("error", () => {});
    let received = 0;
    const ended = new Promise((resolve) => socket.on("close", resolve));
    const opened = new Promise((resolve) =>
      socket.once("data", () => {
        socket.pause();
        resolve();
      }),
    );
    socket.write(`GET ${target.pathname}${target.search} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
    await opened;
    // The service has the file open while it sends it, and closes it once it gives up on the client.
    const fileOpen = () =>
      fs.readdirSync(`/proc/${service.pid}/fd`).some((fd) => {
        try {
          return fs.readlinkSync(`/proc/${service.pid}/fd/${fd}`).endsWith(stored.data.file_path);
        } catch {
          return false;
        }
      });
    await until(() => !fileOpen(), "the service to drop the download", 60_000);
    socket.on("data", (chunk) => (received += chunk.length));
    socket.resume();
    await ended;
    assert.ok(received < size, `${received} bytes read`);
  });
});
