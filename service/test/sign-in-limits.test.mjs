// Guessed passwords are limited without shutting out the users of the machine, who all come from
// loopback: a client that has signed in to an account before (its device cookie) is not locked out by
// failures that others caused. Each case has a service of its own, so no case's failures count in
// another's.
import assert from "node:assert/strict";
import Database from "better-sqlite3";
import path from "node:path";
import { describe, it } from "node:test";
import { addressKey } from "../lib/account-limits.mjs";
import { hashPassword } from "../lib/crypto.mjs";
import { Client, cookieHeader, outbox, signInAlone, startService, tokenFromLastMail, uniqueEmail } from "./helpers.mjs";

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
  // Failures at other accounts slow the address down but refuse no one.
  {
    name: "40 wrong sign-ins for addresses that have no account",
    attack: (service) => guesses(service, 40, (i) => `nobody-${i}@example.test`),
    expect: { trusted: 200, fresh: 200, bystanderFresh: 200, bystanderTrusted: 200 },
  },
  {
    name: "40 wrong sign-ins spread over other loopback addresses",
    attack: (service) => guesses(service, 40, (i) => `nobody-${i}@example.test`, { localAddress: (i) => `127.0.${i}.${i + 2}` }),
    expect: { trusted: 200, fresh: 200, bystanderFresh: 200, bystanderTrusted: 200 },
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

// Clients that signed in to `email` one after another, each holding its own device cookie.
async function trustedClients(service, email, count, password = RIGHT) {
  const clients = [];
  for (let i = 0; i < count; i++) {
    const client = new Client(service);
    await client.csrf();
    assert.equal((await client.post("/auth/login", { identifier: email, password })).status, 200);
    clients.push(client);
  }
  return clients;
}

// An account of a service of its own, registered by `owner`, then signed in to by 20 clients.
async function trustedAccount(t, tag) {
  const service = await startService();
  t.after(() => service.stop());
  const email = uniqueEmail(tag);
  const owner = new Client(service);
  await owner.register(email, RIGHT);
  return { service, email, owner, clients: await trustedClients(service, email, 20) };
}

// Wrong passwords sent at once, one with each client's device cookies; answers the statuses in order.
const wrongWith = (service, email, clients) =>
  Promise.all(clients.map((client, i) => signInAlone(service, email, `wrong-${i}`, { cookie: deviceCookies(client) })));

const statusCounts = (statuses) => Object.fromEntries([...new Set(statuses)].sort().map((s) => [s, statuses.filter((t) => t === s).length]));

describe("trusted devices", () => {
  const NEW = "new-passw0rd";
  const CHANGES = [
    {
      name: "a password reset",
      async change(service, email, owner) {
        await owner.post("/auth/forgot-password", { email });
        const token = tokenFromLastMail(await outbox(service, email), "/reset-password");
        assert.equal((await owner.post("/auth/reset-password", { token, new_password: NEW })).status, 200);
      },
    },
    {
      // However the new password is stored, the cookies signed over the old one are worth nothing.
      name: "a new password written to the database",
      async change(service, email) {
        const db = new Database(path.join(service.dataDir, "service.sqlite3"));
        db.pragma("busy_timeout = 5000");
        db.prepare("UPDATE users SET password_hash = ? WHERE email = ?").run(await hashPassword(NEW), email);
        db.close();
      },
    },
  ];
  for (const { name, change } of CHANGES) {
    it(`${name} revokes every device cookie issued before it`, async (t) => {
      const { service, email, owner, clients } = await trustedAccount(t, "revoked");

      await change(service, email, owner);

      // A client that signs in with the new password is trusted from then on.
      const [after] = await trustedClients(service, email, 1, NEW);
      // Blocked for clients without a cookie, the account lets in only the clients it trusts.
      assert.deepEqual(await guesses(service, 10, () => email), Array(10).fill(401));
      const answers = await Promise.all(clients.map((client) => signInAlone(service, email, NEW, { cookie: deviceCookies(client) })));
      assert.deepEqual(answers, Array(20).fill(429));
      assert.equal((await after.post("/auth/login", { identifier: email, password: NEW })).status, 200);
    });
  }

  it("counts the failures of all of an account's cookies under one ceiling of 30 a minute", async (t) => {
    const { service, email, clients } = await trustedAccount(t, "ceiling");
    // Two rounds over the 20 cookies, all at once: 40 wrong passwords, at most 2 for any one cookie.
    assert.deepEqual(statusCounts(await wrongWith(service, email, [...clients, ...clients])), { 401: 30, 429: 10 });
    const blocked = await clients[19].post("/auth/login", { identifier: email, password: RIGHT });
    assert.deepEqual([blocked.status, blocked.data.detail], [429, "too_many_attempts"]);
    // A client without a cookie has a count of its own.
    assert.equal(await signInAlone(service, email, RIGHT), 200);
  });

  it("an account trusts its 20 newest clients", async (t) => {
    const { service, email, owner: first, clients: later } = await trustedAccount(t, "many");
    // A client that signs in again with a live cookie keeps it and takes no other client's place.
    for (let i = 0; i < 20; i++) assert.equal((await later[19].post("/auth/login", { identifier: email, password: RIGHT })).status, 200);
    // Blocked for clients without a cookie, the account still lets its trusted clients in.
    assert.deepEqual(await guesses(service, 10, () => email), Array(10).fill(401));
    const answers = [];
    for (const client of [first, ...later]) answers.push((await client.post("/auth/login", { identifier: email, password: RIGHT })).status);
    assert.deepEqual(answers, [429, ...Array(20).fill(200)]);
  });
});

describe("clients without a device cookie", () => {
  it("get in with the right password while other accounts are guessed at, and one account's guessing stays limited", async (t) => {
    const service = await startService();
    t.after(() => service.stop());
    const [guessed, owned] = [uniqueEmail("guessed"), uniqueEmail("owned")];
    for (const email of [guessed, owned]) await new Client(service).register(email, RIGHT);

    // 20 wrong passwords for one account and 40 for addresses without one, all at once, with the owner's
    // sign-in among them: the address is past its 30 failures, so the later ones wait, but none is refused
    // for what happened at other accounts.
    const flood = Promise.all([guesses(service, 20, () => guessed), guesses(service, 40, (i) => `nobody-${i}@example.test`)]);
    const own = signInAlone(service, owned, RIGHT);
    const [[atGuessed, atNobody], ownStatus] = await Promise.all([flood, own]);
    assert.equal(ownStatus, 200);
    assert.deepEqual(statusCounts(atGuessed), { 401: 10, 429: 10 });
    assert.deepEqual(statusCounts(atNobody), { 401: 40 });
    assert.equal(await signInAlone(service, guessed, RIGHT), 429);
    assert.equal(await signInAlone(service, owned, RIGHT), 200);
  });
});
