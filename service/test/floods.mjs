// Floods one local program or one free account can make, and what the other users do meanwhile, timed:
// shared by the flood tests and the benchmark (bench/service/fair-share.bench.mjs).
import { spawn } from "node:child_process";
import http from "node:http";
import net from "node:net";
import { fileURLToPath } from "node:url";
import { Client, PAGE_ORIGIN, cookieHeader, requestAlone, signInAlone, uniqueEmail } from "./helpers.mjs";

export const RIGHT = "right-passw0rd";

const request = (method, path, headers, body = "") =>
  `${method} ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n` +
  Object.entries(headers)
    .map(([name, value]) => `${name}: ${value}\r\n`)
    .join("") +
  `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;

// `loops` connections at a time, each sending a wrong sign-in for a new address without an account (the
// CSRF cookie and header one made-up value) and closed `closeAfterMs` after sending, or, with `held`,
// once it is answered; then the next. Held connections start spread over the address's longest pace (5 s),
// which they all come to wait, so that their answers do not come back in waves. `answers` counts the
// answers read, by status.
const PACE_MAX_MS = 5000;
export function wrongSignIns(port, { loops, closeAfterMs = 20, held = false }) {
  let stopped = false;
  let sent = 0;
  const answers = {};
  const token = "made-up-csrf-token-made-up-csrf-token-00000";
  const one = () =>
    new Promise((resolve) => {
      const socket = net.connect(port, "127.0.0.1");
      let answer = "";
      socket.on("error", () => {});
      socket.on("close", resolve);
      socket.on("data", (chunk) => {
        answer += chunk.toString("latin1");
        const status = /^HTTP\/1\.1 (\d+) /.exec(answer)?.[1];
        if (!status) return;
        answers[status] = (answers[status] ?? 0) + 1;
        socket.destroy();
      });
      socket.on("connect", () => {
        const body = JSON.stringify({ identifier: uniqueEmail("nobody"), password: "wrong-passw0rd" });
        socket.write(
          request(
            "POST",
            "/api/v1/auth/login",
            { "Content-Type": "application/json", Origin: PAGE_ORIGIN, Cookie: `quorve_csrf=${token}`, "X-CSRF-Token": token },
            body,
          ),
        );
        sent += 1;
        if (!held) setTimeout(() => socket.destroy(), closeAfterMs);
      });
    });
  const running = Array.from({ length: loops }, async (_, i) => {
    if (held) await new Promise((resolve) => setTimeout(resolve, (i * PACE_MAX_MS) / loops));
    while (!stopped) await one();
  });
  return {
    sent: () => sent,
    answers: () => ({ ...answers }),
    async stop() {
      stopped = true;
      await Promise.all(running);
    },
  };
}

// The same from another local program (this file run with "wrong-sign-ins PORT LOOPS [held]"), so that
// the flood's own work does not slow the bystanders' client down.
export function wrongSignInsElsewhere(port, { loops, held = false }) {
  const args = [fileURLToPath(import.meta.url), "wrong-sign-ins", String(port), String(loops), ...(held ? ["held"] : [])];
  const child = spawn(process.execPath, args, { stdio: ["ignore", "pipe", "inherit"] });
  let report = { sent: 0, answers: {} };
  let lines = "";
  child.stdout.on("data", (chunk) => {
    lines += chunk.toString();
    const done = lines.split("\n");
    lines = done.pop();
    if (done.length) report = JSON.parse(done.at(-1));
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  return {
    sent: () => report.sent,
    answers: () => report.answers,
    async stop() {
      child.kill("SIGTERM");
      await exited;
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv[2] === "wrong-sign-ins") {
  const flood = wrongSignIns(Number(process.argv[3]), { loops: Number(process.argv[4]), held: process.argv[5] === "held" });
  setInterval(() => process.stdout.write(`${JSON.stringify({ sent: flood.sent(), answers: flood.answers() })}\n`), 100);
}

// `count` connections of one signed-in account, each declaring a task of `declared` bytes and sending it
// at `bytesPerSecond` (in pieces every 100 ms), opened again as soon as the service closes one.
export function slowBodies(port, client, { count, declared = 1_000_000, bytesPerSecond = 4096 }) {
  const head =
    `POST /api/v1/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nOrigin: ${PAGE_ORIGIN}\r\n` +
    `Cookie: ${cookieHeader(client)}\r\nX-CSRF-Token: ${decodeURIComponent(client.cookie("quorve_csrf"))}\r\nContent-Length: ${declared}\r\n\r\n`;
  const piece = Buffer.alloc(Math.max(1, Math.round(bytesPerSecond / 10)), 0x20);
  const sockets = new Set();
  let stopped = false;
  let opened = 0;
  // How the service ended the connections it closed: by status, or "unanswered".
  const endings = {};
  const open = () => {
    if (stopped) return;
    const socket = net.connect(port, "127.0.0.1");
    opened += 1;
    sockets.add(socket);
    let timer = null;
    let answer = "";
    socket.on("error", () => {});
    socket.on("data", (chunk) => answer.length < 16 && (answer += chunk.toString("latin1")));
    socket.on("connect", () => {
      socket.write(head);
      timer = setInterval(() => socket.write(piece), 100);
    });
    socket.on("close", () => {
      clearInterval(timer);
      sockets.delete(socket);
      if (stopped) return;
      const ending = /^HTTP\/1\.1 (\d+)/.exec(answer)?.[1] ?? "unanswered";
      endings[ending] = (endings[ending] ?? 0) + 1;
      setImmediate(open);
    });
  };
  for (let i = 0; i < count; i++) open();
  return {
    opened: () => opened,
    open: () => sockets.size,
    endings: () => ({ ...endings }),
    stop() {
      stopped = true;
      for (const socket of sockets) socket.destroy();
    },
  };
}

// The client's device cookies alone, as one Cookie header.
export const deviceCookies = (client) =>
  cookieHeader(client)
    .split("; ")
    .filter((pair) => pair.startsWith("larkspan_device_"))
    .join("; ");

// Another user's writes over one kept-alive connection, as a browser sends them.
export function keptAliveWriter(service, client) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const headers = {
    Cookie: cookieHeader(client),
    Origin: PAGE_ORIGIN,
    "X-CSRF-Token": decodeURIComponent(client.cookie("quorve_csrf")),
    "Content-Type": "application/json",
  };
  return {
    write: () =>
      new Promise((resolve) => {
        const req = http.request(`${service.api}/tasks`, { method: "POST", headers, agent }, (res) => {
          res.resume();
          res.on("end", () => resolve(res.statusCode));
        });
        req.on("error", (error) => resolve(error.code ?? "error"));
        req.end(JSON.stringify({ title: "Written beside a flood" }));
      }),
    close: () => agent.destroy(),
  };
}

// The users beside the flood: one signed in on this client before (its device cookie), one signing in
// without a cookie, one signing up, and one writing over a kept-alive connection. Answers the probes,
// each `run()` resolving to its status.
export async function bystanders(service) {
  const trusted = new Client(service);
  const trustedEmail = uniqueEmail("trusted");
  await trusted.register(trustedEmail, RIGHT);
  const fresh = uniqueEmail("fresh");
  await new Client(service).register(fresh, RIGHT);
  const writer = await (async () => {
    const client = new Client(service);
    await client.register(uniqueEmail("writer"), RIGHT);
    return keptAliveWriter(service, client);
  })();
  const signUp = async () => {
    const token = JSON.parse((await requestAlone(`${service.api}/auth/csrf`, { headers: { Origin: PAGE_ORIGIN } })).text).csrf_token;
    const res = await requestAlone(`${service.api}/auth/register`, {
      method: "POST",
      headers: { Cookie: `quorve_csrf=${token}`, Origin: PAGE_ORIGIN, "X-CSRF-Token": token, "Content-Type": "application/json" },
      body: JSON.stringify({ email: uniqueEmail("signup"), password: RIGHT, display_name: "New" }),
    });
    return res.status;
  };
  const failed = (error) => error.code ?? "error";
  return {
    probes: {
      "sign-in with a device cookie": { expect: 200, run: () => signInAlone(service, trustedEmail, RIGHT, { cookie: deviceCookies(trusted) }).catch(failed) },
      "sign-up": { expect: 201, run: () => signUp().catch(failed) },
      "kept-alive write": { expect: 200, run: () => writer.write() },
      "sign-in without a cookie": { expect: 200, run: () => signInAlone(service, fresh, RIGHT).catch(failed) },
    },
    close: () => writer.close(),
  };
}

// Runs every probe over and over, one at a time each, the probes side by side, for `ms`: answers, per
// probe, its times in milliseconds and the statuses that were not the expected one.
export async function measure(probes, ms) {
  const end = Date.now() + ms;
  const results = {};
  await Promise.all(
    Object.entries(probes).map(async ([name, probe]) => {
      const result = (results[name] = { times: [], wrong: [] });
      do {
        const start = performance.now();
        const status = await probe.run();
        result.times.push(performance.now() - start);
        if (status !== probe.expect) result.wrong.push(status);
      } while (Date.now() < end);
    }),
  );
  return results;
}

// The time below which `share` of the times fall.
export function percentile(times, share) {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(share * sorted.length) - 1)];
}
