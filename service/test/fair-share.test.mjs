// The floods one local program or one free account can make: beside each, a sign-in with a device
// cookie, a sign-up and another user's write over a kept-alive connection answer within 2 s (their
// median; on a loaded machine, ten times their own quiet median), a sign-in without a cookie within the
// address's pace (at most 5 s) plus as much, none of them starved, and within 5 s of the flood's end
// everything answers in its quiet time again (after a flood that earned the address its pace, the
// sign-in without a cookie within that pace, and 5 s later). And a refused body is answered so that a
// client that writes it whole before reading reads the answer.
import assert from "node:assert/strict";
import net from "node:net";
import { describe, it } from "node:test";
import { PAGE_ORIGIN, signedIn, startService, until } from "./helpers.mjs";
import { bystanders, measure, percentile, slowBodies, wrongSignInsElsewhere } from "./floods.mjs";

// The most each probe's median may take while the flood lasts: 2 s, on top of the address's pace for a
// sign-in without a cookie (at most 5 s). On a machine loaded by others, where the same probe is slow
// already when quiet, ten times its quiet median instead: during the flood both hashing workers are busy
// with the flood's jobs, so a probe waits for one of them to finish and then hashes beside the other,
// each slowed by the flood's own share of the machine (a CI run at load 20 measured more than six
// times). No single answer may take more than STARVED_FACTOR times the bound. The median, because a probe
// gets only a handful of answers in a few seconds: their 95th percentile is their slowest, which on a
// busy machine is the machine's own pause (the benchmark, bench/service/fair-share.bench.mjs, measures
// the percentiles).
const PACE_MS = { "sign-in without a cookie": 5000 };
const SHARE_MS = 2000;
const QUIET_FACTOR = 10;
const STARVED_FACTOR = 3;
const median = (times) => percentile(times, 0.5);
const boundOf = (probe, quietTimes) => (PACE_MS[probe] ?? 0) + Math.max(SHARE_MS, QUIET_FACTOR * median(quietTimes));

// A sign-in flood whose connections wait for their answers: past the address's pace every attempt waits
// 5 s, then the 600 of them arrive at the hashes faster than two workers get through them, so the queue
// holds as many as it takes and refuses the rest. Served first come first served, a probe waits behind
// all of them: 18 s where the fair queue answers in a quarter of a second.
const HELD = 600;

const FLOODS = [
  {
    name: `wrong sign-ins for fresh addresses, ${HELD} at a time, each connection held until answered`,
    // Room for the flood and the bystanders beside it.
    limits: { requestConnections: HELD + 100 },
    start: (port) => wrongSignInsElsewhere(port, { loops: HELD, held: true }),
    // Every connection has come to wait the pace, and the hashes have had as long to fall behind.
    underWay: (flood, ms) => ms >= 2 * PACE_MS["sign-in without a cookie"],
    // What the queue could not hold was refused: it was full while the others were served.
    filled: (flood) => (flood.answers()["503"] ?? 0) > 0,
    // Its wrong passwords were checked, so they count for the address for a minute.
    paced: true,
  },
  {
    // Its jobs leave the queue as their clients go, so it never holds more than the 32: this shows only
    // that the others are not slowed by a flood of attempts given up, nor paced for them afterwards.
    name: "wrong sign-ins for fresh addresses, each connection closed 20 ms after sending",
    limits: { requestConnections: 40 },
    start: (port) => wrongSignInsElsewhere(port, { loops: 32 }),
    underWay: (flood) => flood.sent() >= 300,
  },
  {
    name: "one account's 1 MB task bodies at 4 KB/s on 120 connections, reconnecting",
    // A budget of 40 places, so an account's share is 5.
    limits: { requestConnections: 40 },
    start: async (port, service) => slowBodies(port, await signedIn(service, "flooder"), { count: 120 }),
    // More than the budget holds, and the service has closed some of them to make room.
    underWay: (flood) => flood.opened() >= 160,
  },
];

describe("floods beside other users", () => {
  for (const { name, limits, start, underWay, filled, paced = false } of FLOODS) {
    it(`serves every other user under ${name}`, { timeout: 120_000 }, async (t) => {
      const service = await startService([], { env: { LARKSPAN_SERVICE_LIMITS: JSON.stringify(limits) } });
      const port = Number(new URL(service.base).port);
      const { probes, close } = await bystanders(service);
      let flood = null;
      t.after(async () => {
        await flood?.stop();
        close();
        await service.stop();
      });
      const quiet = await measure(probes, 2000);
      for (const [probe, { wrong }] of Object.entries(quiet)) assert.deepEqual(wrong, [], `${probe} when quiet`);

      const began = Date.now();
      flood = await start(port, service);
      await until(() => underWay(flood, Date.now() - began), "the flood to be under way");
      const during = await measure(probes, 4000);
      for (const [probe, { times, wrong }] of Object.entries(during)) {
        assert.deepEqual(wrong, [], `${probe} during the flood`);
        const bound = boundOf(probe, quiet[probe].times);
        const took = `${probe} took ${times.map(Math.round).join(", ")} ms during the flood`;
        assert.ok(median(times) <= bound, `${took}: its median is past ${Math.round(bound)} ms`);
        assert.ok(Math.max(...times) <= STARVED_FACTOR * bound, `${took}: one is past ${Math.round(STARVED_FACTOR * bound)} ms`);
      }
      if (filled) assert.ok(filled(flood), `the flood was never refused: ${JSON.stringify(flood.answers())}`);
      await flood.stop();
      flood = null;

      // Back to quiet times: one round in which every probe answers within twice its quiet 95th
      // percentile (and a quarter second, for a busy machine), within 5 s of the end. After a flood
      // that earned the address its pace, a paced probe may take that pace on top, and as a round
      // lasts as long, it gets as much longer to come round.
      const pace = (probe) => (paced ? (PACE_MS[probe] ?? 0) : 0);
      const within = 5000 + Math.max(...Object.keys(probes).map(pace));
      const stopped = Date.now();
      const back = (round) =>
        Object.entries(round).every(([probe, { times, wrong }]) => {
          const q = percentile(quiet[probe].times, 0.95);
          return !wrong.length && times[0] <= Math.max(2 * q, q + 250) + pace(probe);
        });
      let round;
      do round = await measure(probes, 0);
      while (!back(round) && Date.now() - stopped < within);
      assert.ok(back(round), `not back to quiet times ${within / 1000} s after the flood: ${JSON.stringify(round)}`);
    });
  }
});

describe("refused bodies", () => {
  it("answers a 12 MB sign-in body with a 413 that a client writing all of it before reading reads", async (t) => {
    const service = await startService();
    t.after(() => service.stop());
    const port = Number(new URL(service.base).port);
    const body = Buffer.alloc(12 * 1024 * 1024, 0x20);
    const socket = net.connect(port, "127.0.0.1");
    let answer = "";
    let failure = null;
    socket.on("data", (chunk) => (answer += chunk.toString("latin1")));
    socket.on("error", (error) => (failure = error));
    await new Promise((resolve) => socket.on("connect", resolve));
    const head = `POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: ${PAGE_ORIGIN}\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`;
    // All of it is written, and only then is the answer read.
    socket.pause();
    await new Promise((resolve, reject) => socket.write(Buffer.concat([Buffer.from(head), body]), (error) => (error ? reject(error) : resolve())));
    socket.resume();
    await new Promise((resolve) => socket.on("close", resolve));
    assert.equal(failure, null, `the client met ${failure?.code}`);
    assert.match(answer, /^HTTP\/1\.1 413 /);
    assert.match(answer, /payload_too_large/);
    assert.match(answer, /access-control-allow-origin: http:\/\/127\.0\.0\.1:5065/i);
  });
});
