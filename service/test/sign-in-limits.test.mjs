// Guessed passwords are limited without shutting out the users of the machine, who all come from
// loopback: a client that has signed in to an account before (its device cookie) is not locked out by
// failures that others caused. Each case has a service of its own, so no case's failures count in
// another's.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { addressKey } from "../lib/account-limits.mjs";
import { Client, cookieHeader, signInAlone, startService, uniqueEmail } from "./helpers.mjs";

const RIGHT = "right-passw0rd";

// The client's device cookies alone, as one Cookie header.
const deviceCookies = (client) =>
  cookieHeader(client)
    .split("; ")
    .filter((pair) => pair.startsWith("larkspan_device_"))
    .join("; ");

// Wrong passwords sent by others, each on a connection of its own.
const guesses = (service, count, identifier, { localAddress } = {}) =>
  Promise.all(Array.from({ length: count }, (_, i) => signInAlone(service, identifier(i), `wrong-${i}`, { localAddress: localAddress?.(i) })));

const CASES = [
  {
    name: "10 wrong passwords for the account",
    attack: (service, victim) => guesses(service, 10, () => victim),
    expect: { trusted: 200, fresh: 429, bystanderFresh: 200, bystanderTrusted: 200 },
  },
  {
    name: "30 wrong sign-ins for addresses that have no account",
    attack: (service) => guesses(service, 30, (i) => `nobody-${i}@example.test`),
    expect: { trusted: 200, fresh: 429, bystanderFresh: 429, bystanderTrusted: 200 },
  },
  {
    name: "30 wrong sign-ins spread over other loopback addresses",
    attack: (service) => guesses(service, 30, (i) => `nobody-${i}@example.test`, { localAddress: (i) => `127.0.${i}.${i + 2}` }),
    expect: { trusted: 200, fresh: 429, bystanderFresh: 429, bystanderTrusted: 200 },
  },
  {
    name: "10 wrong passwords for the account from another loopback address",
    attack: (service, victim) => guesses(service, 10, () => victim, { localAddress: () => "127.1.2.3" }),
    expect: { trusted: 200, fresh: 429, bystanderFresh: 200, bystanderTrusted: 200 },
  },
  {
    name: "10 wrong passwords from the trusted client itself",
    attack: async (service, victim, owner) => {
      for (let i = 0; i < 10; i++) assert.equal((await owner.post("/auth/login", { identifier: victim, password: `wrong-${i}` })).status, 401);
    },
    // Its own failures block its own cookie only; a client without one is not blocked by them.
    expect: { trusted: 429, fresh: 200, bystanderFresh: 200, bystanderTrusted: 200 },
  },
  {
    name: "10 wrong passwords sent with another account's device cookie or a forged one",
    attack: async (service, victim, owner, bystander) => {
      const forged = deviceCookies(owner).replace(/\.[^.]+$/, ".AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
      assert.notEqual(forged, deviceCookies(owner));
      const statuses = await guesses(service, 4, () => victim, {});
      for (const cookie of [deviceCookies(bystander), forged]) {
        for (let i = 0; i < 3; i++) statuses.push(await signInAlone(service, victim, `wrong-${i}`, { cookie }));
      }
      assert.deepEqual(statuses, Array(10).fill(401));
    },
    // All ten counted for the account: the cookies above gave no trust.
    expect: { trusted: 200, fresh: 429, bystanderFresh: 200, bystanderTrusted: 200 },
  },
];

describe("sign-in lockouts", () => {
  for (const { name, attack, expect } of CASES) {
    it(`after ${name}`, async (t) => {
      const service = await startService();
      t.after(() => service.stop());
      const victim = uniqueEmail("victim");
      const owner = new Client(service);
      await owner.register(victim, RIGHT);
      const other = uniqueEmail("bystander");
      const bystander = new Client(service);
      await bystander.register(other, RIGHT);

      await attack(service, victim, owner, bystander);

      const trustedAnswer = await owner.post("/auth/login", { identifier: victim, password: RIGHT });
      const got = {
        trusted: trustedAnswer.status,
        fresh: await signInAlone(service, victim, RIGHT),
        bystanderFresh: await signInAlone(service, other, RIGHT),
        bystanderTrusted: (await bystander.post("/auth/login", { identifier: other, password: RIGHT })).status,
      };
      assert.deepEqual(got, expect);
      if (got.trusted === 429) {
        assert.equal(trustedAnswer.data.detail, "too_many_attempts");
        assert.ok(Number(trustedAnswer.headers.get("retry-after")) >= 1);
      }
    });
  }

  it("sets the device cookie HttpOnly, for the account requests only, one per account", async (t) => {
    const service = await startService();
    t.after(() => service.stop());
    const client = new Client(service);
    await client.register(uniqueEmail("first"), RIGHT);
    const second = uniqueEmail("second");
    await new Client(service).register(second, RIGHT);
    await client.csrf();
    const login = await client.post("/auth/login", { identifier: second, password: RIGHT });
    const set = login.headers.getSetCookie().filter((line) => line.startsWith("larkspan_device_"));
    assert.equal(set.length, 1);
    assert.match(set[0], /; Path=\/api\/v1\/auth;.*HttpOnly/);
    assert.equal([...client.cookies.keys()].filter((name) => name.startsWith("larkspan_device_")).length, 2);
  });

  it("counts every loopback address as one", () => {
    const cases = [
      ["127.0.0.1", "loopback"],
      ["127.200.3.4", "loopback"],
      ["::1", "loopback"],
      ["0:0:0:0:0:0:0:1", "loopback"],
      ["::ffff:127.0.0.9", "loopback"],
      ["::FFFF:7f00:2", "loopback"],
      ["::ffff:192.0.2.7", "192.0.2.7"],
      ["192.0.2.7", "192.0.2.7"],
      ["2001:db8::1", "2001:db8::1"],
    ];
    for (const [remote, key] of cases) assert.equal(addressKey(remote), key, remote);
  });
});
