// Accounts under abuse: guessed passwords, mail floods, and addresses that look different but are one
// mailbox.
import assert from "node:assert/strict";
import Database from "better-sqlite3";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { hashPassword, sha256 } from "../lib/crypto.mjs";
import { openDatabase } from "../lib/db.mjs";
import { coreMigrations } from "../lib/schema.mjs";
import { Client, outbox, startService, uniqueEmail } from "./helpers.mjs";
import { emailKey } from "../lib/users.mjs";
import { emailKeyV1, emailKeyV2, emailKeyV3 } from "../lib/email-address.mjs";

// The sign-in limits count per network address, and every client of these tests is on loopback: the tests
// that send wrong passwords have services of their own.
// Reset requests past an allowance a minute are slowed; these tests count mails, not that pace.
let service;
before(async () => (service = await startService([], { env: { LARKSPAN_SERVICE_RESET_ALLOWANCE: "100000" } })));
after(() => service.stop());

async function signIn(identifier, password, on = service) {
  const client = new Client(on);
  await client.csrf();
  return client.post("/auth/login", { identifier, password });
}

describe("sign-in attempts", () => {
  it("refuses the 11th wrong password with 429 and Retry-After, and takes the right one after the wait", async (t) => {
    const own = await startService([], { env: { LARKSPAN_SERVICE_SIGN_IN_BLOCK_MS: "10000" } });
    t.after(() => own.stop());
    const email = uniqueEmail("guessed");
    await new Client(own).register(email, "right-passw0rd");
    const wrong = await Promise.all(Array.from({ length: 10 }, (_, i) => signIn(email, `wrong-${i}`, own)));
    assert.deepEqual(
      wrong.map((a) => a.status),
      Array(10).fill(401),
    );
    for (const password of ["wrong-10", "right-passw0rd"]) {
      const refused = await signIn(email, password, own);
      assert.equal(refused.status, 429);
      assert.equal(refused.data.detail, "too_many_attempts");
      assert.ok(Number(refused.headers.get("retry-after")) >= 1);
    }
    // Another account is not held up by this one's block.
    const other = uniqueEmail("bystander");
    await new Client(own).register(other, "right-passw0rd");
    assert.equal((await signIn(other, "right-passw0rd", own)).status, 200);

    const end = Date.now() + 60_000;
    let status;
    do {
      await new Promise((resolve) => setTimeout(resolve, 250));
      status = (await signIn(email.toUpperCase(), "right-passw0rd", own)).status;
    } while (status === 429 && Date.now() < end);
    assert.equal(status, 200);
  });

  it("counts attempts sent side by side", async (t) => {
    const own = await startService();
    t.after(() => own.stop());
    const email = uniqueEmail("parallel");
    await new Client(own).register(email, "right-passw0rd");
    const answers = await Promise.all(Array.from({ length: 30 }, (_, i) => signIn(email, `wrong-${i}`, own)));
    const statuses = answers.map((a) => a.status);
    assert.equal(statuses.filter((s) => s === 401).length, 10, statuses.join(" "));
    assert.equal(statuses.filter((s) => s === 429).length, 20);
  });
});

const statusCounts = (statuses) => Object.fromEntries([...new Set(statuses)].sort().map((s) => [s, statuses.filter((t) => t === s).length]));

describe("mails", () => {
  const forgot = async (client, email) => {
    const res = await client.post("/auth/forgot-password", { email });
    return [res.status, res.data.detail ?? "ok"];
  };
  const ok = (n) => Array(n).fill([200, "ok"]);
  const refused = (n) => Array(n).fill([429, "too_many_requests"]);

  it("counts confirmation and reset mails alike, 5 an hour per mailbox, with one answer whether or not it has an account", async () => {
    const known = uniqueEmail("reset");
    await new Client(service).register(known);
    const unknown = uniqueEmail("nobody");
    const stranger = new Client(service);
    await stranger.csrf();
    const answers = {};
    for (const email of [known, unknown]) {
      answers[email] = [];
      for (let i = 0; i < 7; i++) answers[email].push(await forgot(stranger, i % 2 ? email.toUpperCase() : email));
    }
    // The new account's confirmation was the first of its mailbox's five.
    assert.deepEqual(answers[known], [...ok(4), ...refused(3)]);
    assert.deepEqual(answers[unknown], [...ok(5), ...refused(2)]);
    const mails = await outbox(service, known);
    assert.deepEqual(
      mails.map((m) => m.subject),
      ["Verify your email address", ...Array(4).fill("Reset your password")],
    );
    assert.equal((await outbox(service, unknown)).length, 0);
    const res = await stranger.post("/auth/forgot-password", { email: unknown });
    assert.ok(Number(res.headers.get("retry-after")) > 0);
  });

  it("a flood of resets for fresh addresses does not make a mailbox's count forgotten", async (t) => {
    // Reset requests for many addresses from one client are slowed past an allowance; this one lets
    // them through at once, so only the mailbox's own count is under test.
    const own = await startService([], { env: { LARKSPAN_SERVICE_RESET_ALLOWANCE: "100000" } });
    t.after(() => own.stop());
    const email = uniqueEmail("crowded");
    await new Client(own).register(email);
    const stranger = new Client(own);
    await stranger.csrf();
    const first = [await forgot(stranger, email), await forgot(stranger, email)];
    // 10,000 fresh addresses, 50 requests at a time.
    const fresh = Array.from({ length: 10_000 }, (_, i) => `fresh-${i}@example.test`);
    const statuses = [];
    for (let i = 0; i < fresh.length; i += 50) {
      statuses.push(
        ...(await Promise.all(fresh.slice(i, i + 50).map((address) => stranger.post("/auth/forgot-password", { email: address })))).map((r) => r.status),
      );
    }
    assert.deepEqual(statusCounts(statuses), { 200: 10_000 });
    const second = [];
    for (let i = 0; i < 4; i++) second.push(await forgot(stranger, email));
    assert.deepEqual([...first, ...second], [...ok(4), ...refused(2)]);
    assert.equal((await outbox(own, email)).length, 5);
  });

  it("answers reset requests past a client's allowance later, never refusing them for it", async (t) => {
    const own = await startService();
    t.after(() => own.stop());
    const stranger = new Client(own);
    await stranger.csrf();
    const answers = await Promise.all(Array.from({ length: 14 }, (_, i) => forgot(stranger, `paced-${i}@example.test`)));
    assert.deepEqual(answers, ok(14));
  });

  it("registering and deleting an account again and again sends one mailbox no more than its mails", async () => {
    const email = uniqueEmail("loop");
    const sent = [];
    for (let i = 0; i < 7; i++) {
      const client = new Client(service);
      sent.push((await client.register(email)).email_verification_sent);
      assert.equal((await client.delete("/settings/account")).status, 200);
    }
    assert.deepEqual(sent, [...Array(5).fill(true), false, false]);
  });

  it("the owner's own requests are limited by the owner's own count, never by what others asked for", async () => {
    const email = uniqueEmail("owner");
    const stranger = new Client(service);
    await stranger.csrf();
    for (let i = 0; i < 5; i++) await forgot(stranger, email);
    // Made past the mailbox's mails: the account has no confirmation yet.
    const owner = new Client(service);
    const registered = await owner.register(email);
    assert.equal(registered.email_verification_sent, false);
    assert.equal((await outbox(service, email)).length, 0);
    assert.deepEqual(await forgot(stranger, email), [429, "too_many_requests"]);

    // Signed in, and with its device cookie when signed out, the owner gets its mails.
    const resend = await owner.post("/auth/resend-verification");
    assert.deepEqual([resend.status, resend.data], [200, { ok: true, already_verified: false }]);
    assert.equal((await owner.post("/auth/logout")).status, 204);
    await owner.csrf();
    const own = [];
    for (let i = 0; i < 5; i++) own.push(await forgot(owner, email));
    assert.deepEqual(own, [...ok(4), [429, "too_many_requests"]]);
    assert.deepEqual(
      (await outbox(service, email)).map((m) => m.subject),
      ["Verify your email address", ...Array(4).fill("Reset your password")],
    );
    assert.deepEqual(await forgot(stranger, email), [429, "too_many_requests"]);
  });
});

describe("addresses", () => {
  // Each row: the address registered, then others that are the same mailbox.
  const SAME = [
    ["Wren.Case@Example.TEST", ["wren.case@example.test", "WREN.CASE@EXAMPLE.TEST"]],
    ["trailing@example.test", ["trailing@example.test.", "Trailing@EXAMPLE.test."]],
    ["jose\u0301@example.test", ["jos\u00e9@example.test", "JOS\u00c9@example.test"]],
    ["mail@b\u00fccher.test", ["mail@xn--bcher-kva.test", "mail@B\u00dcCHER.test", "mail@bu\u0308cher.test"]],
    ["\u00e9lodie@xn--bcher-kva.test", ["\u00c9LODIE@b\u00fccher.test"]],
    // Invisible characters, full-width letters, needless quotes, any number of trailing dots and the
    // ideographic full stop.
    [
      "quinn@example.test",
      [
        "quinn\u00ad@example.test",
        "quinn\u2060@example.test",
        "quinn\u200b@example.test",
        "\ufeffquinn@example.test",
        "\uff31\uff55\uff49\uff4e\uff4e@example.test",
        '"quinn"@example.test',
        "quinn@example.test...",
        "quinn@example.test..",
        "quinn@example.test\u3002",
        "quinn@example\u3002test",
        "quinn@\uff45xample.test",
      ],
    ],
    ['"ro\u00ad\u00adwan"@example.test', ["ROWAN@example.test", "rowan@EXAMPLE.TEST\uff0e"]],
  ];
  for (const [registered, lookAlikes] of SAME) {
    it(`takes ${JSON.stringify(registered)} and its look-alikes as one account`, async () => {
      const owner = new Client(service);
      const created = await owner.register(registered);
      for (const email of lookAlikes) {
        const again = new Client(service);
        await again.csrf();
        const res = await again.post("/auth/register", { email, password: "passw0rd!" });
        assert.equal(res.status, 409, `${email} made a second account`);
        const login = await signIn(email, "passw0rd!");
        assert.equal(login.status, 200, email);
        assert.equal(login.data.user.id, created.user.id);
      }
    });
  }

  it("refuses what cannot be made an address that signs in", async () => {
    const cases = [
      '"two words"@example.test',
      "\u00ad@example.test",
      "quinn@localhost",
      "quinn@example..test",
      "quinn@exa mple.test",
      "@example.test",
      "quinn@",
      "q\ud800@example.test",
    ];
    const client = new Client(service);
    await client.csrf();
    for (const email of cases) {
      const res = await client.post("/auth/register", { email, password: "passw0rd!" });
      assert.deepEqual([res.status, res.data.detail], [422, "invalid_email"], JSON.stringify(email));
    }
  });

  it("refuses a new address holding a compatibility character, and keeps letters apart that only compatibility folding would merge", async () => {
    const client = new Client(service);
    await client.csrf();
    // A long s, a ligature, a circled letter, a one-dot leader, a superscript digit, a bold letter.
    for (const local of ["\u017fam", "\ufb01le", "\u24d0nn", "a\u2024b", "x\u00b2", "\u{1d41b}ob"]) {
      const res = await client.post("/auth/register", { email: `${local}-${process.pid}@example.test`, password: "passw0rd!" });
      assert.deepEqual([res.status, res.data.detail], [422, "invalid_email"], local);
    }
    for (const pair of [
      ["stra\u00dfe", "strasse"],
      ["\u03c3\u03bf\u03c6\u03b9\u03b1\u03c3", "\u03c3\u03bf\u03c6\u03b9\u03b1\u03c2"],
    ]) {
      const ids = [];
      for (const [i, local] of pair.entries()) {
        const email = `${local}-${process.pid}@example.test`;
        ids.push((await new Client(service).register(email, `passw0rd-${i}`)).user.id);
        assert.equal((await signIn(email, `passw0rd-${i}`)).data.user.id, ids[i], local);
      }
      assert.notEqual(ids[0], ids[1]);
    }
  });

  it("stores the domain in its ASCII form and the local part as typed", async () => {
    const client = new Client(service);
    const { user } = await client.register(" Mixed.Case@B\u00fccher.Test. ");
    assert.equal(user.email, "Mixed.Case@xn--bcher-kva.test");
  });

  it("deleting one account removes its mails and leaves another's", async () => {
    const first = new Client(service);
    const firstEmail = uniqueEmail("first");
    await first.register(firstEmail);
    const second = new Client(service);
    // The second account's address differs from the first's only after the first's local part.
    const secondEmail = firstEmail.replace("@", "x@");
    await second.register(secondEmail);
    await first.post("/auth/forgot-password", { email: firstEmail });
    await second.post("/auth/forgot-password", { email: secondEmail });
    assert.equal((await first.delete("/settings/account")).status, 200);
    assert.equal((await outbox(service, firstEmail)).length, 0);
    assert.equal((await outbox(service, secondEmail)).length, 2);
  });
});

describe("address keys", () => {
  // Stored addresses and the key each version gives them, written out: a version, once a migration used
  // it, must go on giving the same keys whatever becomes of the service's other address code.
  const KEYS = [
    ["Wren.Case@Example.TEST", "wren.case@example.test", "wren.case@example.test", "wren.case@example.test"],
    ["quinn@example.test.", "quinn@example.test", "quinn@example.test", "quinn@example.test"],
    ['"quinn"@example.test', '"quinn"@example.test', "quinn@example.test", "quinn@example.test"],
    ["qu\u00adinn@example.test", "qu\u00adinn@example.test", "quinn@example.test", "quinn@example.test"],
    ["\uff37\uff49\uff44\uff45@example.test", "\uff57\uff49\uff44\uff45@example.test", "wide@example.test", "wide@example.test"],
    ["\u017fam@example.test", "\u017fam@example.test", "sam@example.test", "\u017fam@example.test"],
    ["\ufb01le@example.test", "\ufb01le@example.test", "file@example.test", "\ufb01le@example.test"],
    ["\u00c9lan@B\u00fccher.test", "\u00e9lan@xn--bcher-kva.test", "\u00e9lan@xn--bcher-kva.test", "\u00e9lan@xn--bcher-kva.test"],
    ["STRASSE@example.test", "strasse@example.test", "strasse@example.test", "strasse@example.test"],
    ["Stra\u00dfe@example.test", "stra\u00dfe@example.test", "stra\u00dfe@example.test", "stra\u00dfe@example.test"],
    ["not an address", "not an address", "not an address", "not an address"],
  ];
  it("gives the keys each frozen version gave", () => {
    for (const [stored, v1, v2, v3] of KEYS) {
      assert.deepEqual([emailKeyV1(stored), emailKeyV2(stored), emailKeyV3(stored)], [v1, v2, v3], JSON.stringify(stored));
    }
  });
});

describe("accounts kept from before addresses were normalised", () => {
  // The database as an older service left it: accounts whose addresses were told apart then but are one
  // mailbox now, their mails naming no account, and a session of one of the newer accounts.
  async function oldDatabase(rows) {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-service-test-"));
    const db = openDatabase(dataDir, [coreMigrations[0]]);
    for (const { id, email, created, password } of rows) {
      db.prepare("INSERT INTO users (id, email, display_name, password_hash, created_at) VALUES (?, ?, ?, ?, ?)").run(
        id,
        email,
        id,
        await hashPassword(password),
        created,
      );
    }
    db.close();
    fs.mkdirSync(path.join(dataDir, "outbox"));
    for (const [i, { email }] of rows.entries()) {
      const mail = { id: `mail-${i}`, to: email, subject: "Verify your email address", text: "", links: [], created_at: "2025-03-01T00:00:00.000Z" };
      fs.writeFileSync(path.join(dataDir, "outbox", `2025-03-01-${i}.json`), JSON.stringify(mail));
    }
    return dataDir;
  }

  const session = (on, id) => {
    const client = new Client(on);
    client.cookies.set("larkspan_session", id);
    return client;
  };

  it("keeps every account reachable: the oldest of a mailbox by address, the others by their own password, and by address once it is free", async () => {
    const rows = [
      // One mailbox to the first key already.
      { id: "elan-older", email: "\u00c9lan@example.test", created: "2025-01-01T00:00:00.000Z", password: "older-passw0rd" },
      { id: "elan-newer", email: "\u00e9lan@example.test", created: "2025-02-01T00:00:00.000Z", password: "newer-passw0rd" },
      // One mailbox only to the second key.
      { id: "quinn-older", email: "quinn@example.test", created: "2025-01-01T00:00:00.000Z", password: "older-passw0rd" },
      { id: "quinn-quoted", email: '"quinn"@example.test', created: "2025-02-01T00:00:00.000Z", password: "quoted-passw0rd" },
      { id: "quinn-hidden", email: "qu\u00adinn@example.test.", created: "2025-03-01T00:00:00.000Z", password: "hidden-passw0rd" },
      { id: "wide", email: "\uff37\uff49\uff44\uff45@example.test", created: "2025-01-01T00:00:00.000Z", password: "wide-passw0rd" },
      // One mailbox only to the second key, which folded a long s: two mailboxes again.
      { id: "long-s", email: "\u017fam@example.test", created: "2025-01-01T00:00:00.000Z", password: "long-passw0rd" },
      { id: "sam", email: "sam@example.test", created: "2025-02-01T00:00:00.000Z", password: "sam-passw0rd" },
    ];
    const dataDir = await oldDatabase(rows);
    const db = openDatabase(dataDir, [coreMigrations[0]]);
    const sessionId = "session-of-the-quoted-account";
    db.prepare("INSERT INTO sessions (id_hash, user_id, created_at, expires_at) VALUES (?, 'quinn-quoted', ?, ?)").run(
      sha256(sessionId),
      new Date().toISOString(),
      new Date(Date.now() + 3600_000).toISOString(),
    );
    db.close();

    const kept = await startService([], { dataDir });
    try {
      // Every stored key is what the service's key function gives today, set apart for the newer accounts.
      const stored = new Database(path.join(dataDir, "service.sqlite3"), { readonly: true });
      const keys = Object.fromEntries(
        stored
          .prepare("SELECT id, email, email_key FROM users")
          .all()
          .map((r) => [r.id, [r.email, r.email_key]]),
      );
      stored.close();
      for (const [id, [email, key]] of Object.entries(keys)) {
        const newer = ["elan-newer", "quinn-quoted", "quinn-hidden"].includes(id);
        assert.equal(key, newer ? `${emailKey(email)}#${id}` : emailKey(email), id);
      }

      const signInAs = async (identifier, password) => (await signIn(identifier, password, kept)).data?.user?.id ?? null;
      const cases = [
        ["e\u0301lan@example.test", "older-passw0rd", "elan-older"],
        ["\u00c9LAN@example.test", "newer-passw0rd", "elan-newer"],
        ["QUINN@example.test", "older-passw0rd", "quinn-older"],
        ["quinn@example.test", "quoted-passw0rd", "quinn-quoted"],
        ["quinn@example.test", "hidden-passw0rd", "quinn-hidden"],
        ["quinn@example.test", "wrong-passw0rd", null],
        ["wide@example.test", "wide-passw0rd", "wide"],
        ["\u017fam@example.test", "long-passw0rd", "long-s"],
        ["SAM@example.test", "sam-passw0rd", "sam"],
        ["sam@example.test", "long-passw0rd", null],
      ];
      for (const [identifier, password, id] of cases) assert.equal(await signInAs(identifier, password), id, `${identifier} ${password}`);
      const again = new Client(kept);
      await again.csrf();
      assert.equal((await again.post("/auth/register", { email: "\u00e9LAN@EXAMPLE.test.", password: "passw0rd!" })).status, 409);

      // The quoted account's deletion leaves the mailbox's mails alone: they could be another's.
      const quoted = session(kept, sessionId);
      assert.equal((await quoted.get("/auth/me")).data.user.id, "quinn-quoted");
      await quoted.csrf();
      assert.equal((await quoted.delete("/settings/account")).status, 200);
      assert.equal((await outbox(kept, "quinn@example.test")).length, 3);

      // Once the oldest account is gone, the next one holds the mailbox and signs in by address.
      const older = new Client(kept);
      await older.csrf();
      await older.post("/auth/login", { identifier: "quinn@example.test", password: "older-passw0rd" });
      assert.equal((await older.delete("/settings/account")).status, 200);
      assert.equal(await signInAs("Quinn@Example.Test", "hidden-passw0rd"), "quinn-hidden");
      assert.equal((await again.post("/auth/register", { email: "quinn@example.test", password: "passw0rd!" })).status, 409);
      const forgotten = await again.post("/auth/forgot-password", { email: "quinn@example.test" });
      assert.equal(forgotten.status, 200);
      assert.equal((await outbox(kept, "quinn@example.test")).at(-1).user_id, "quinn-hidden");
      // A reset asked for the plain address goes to its own account, not to the long s's.
      assert.equal((await again.post("/auth/forgot-password", { email: "sam@example.test" })).status, 200);
      assert.deepEqual(
        (await outbox(kept, "sam@example.test")).map((m) => m.user_id ?? null),
        [null, "sam"],
      );
    } finally {
      await kept.stop();
    }
  });
});
