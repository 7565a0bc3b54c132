// Accounts under abuse: guessed passwords, mail floods, and addresses that look different but are one
// mailbox.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { hashPassword, sha256 } from "../lib/crypto.mjs";
import { openDatabase } from "../lib/db.mjs";
import { coreMigrations } from "../lib/schema.mjs";
import { Client, outbox, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService([], { env: { LARKSPAN_SERVICE_SIGN_IN_BLOCK_MS: "1500" } })));
after(() => service.stop());

async function signIn(identifier, password) {
  const client = new Client(service);
  await client.csrf();
  return client.post("/auth/login", { identifier, password });
}

describe("sign-in attempts", () => {
  it("refuses the 11th wrong password with 429 and Retry-After, and takes the right one after the wait", async () => {
    const email = uniqueEmail("guessed");
    await new Client(service).register(email, "right-passw0rd");
    for (let i = 0; i < 10; i++) assert.equal((await signIn(email, `wrong-${i}`)).status, 401);
    for (const password of ["wrong-10", "right-passw0rd"]) {
      const refused = await signIn(email, password);
      assert.equal(refused.status, 429);
      assert.equal(refused.data.detail, "too_many_attempts");
      assert.ok(Number(refused.headers.get("retry-after")) >= 1);
    }
    // Another account is not held up by this one's block.
    const other = uniqueEmail("bystander");
    await new Client(service).register(other, "right-passw0rd");
    assert.equal((await signIn(other, "right-passw0rd")).status, 200);

    const end = Date.now() + 30_000;
    let status;
    do {
      await new Promise((resolve) => setTimeout(resolve, 250));
      status = (await signIn(email.toUpperCase(), "right-passw0rd")).status;
    } while (status === 429 && Date.now() < end);
    assert.equal(status, 200);
  });

  it("counts attempts sent side by side", async () => {
    const email = uniqueEmail("parallel");
    await new Client(service).register(email, "right-passw0rd");
    const answers = await Promise.all(Array.from({ length: 30 }, (_, i) => signIn(email, `wrong-${i}`)));
    const statuses = answers.map((a) => a.status);
    assert.equal(statuses.filter((s) => s === 401).length, 10, statuses.join(" "));
    assert.equal(statuses.filter((s) => s === 429).length, 20);
  });
});

describe("mails", () => {
  it("sends at most 5 reset mails an hour to one mailbox, with one answer whether or not it has an account", async () => {
    const known = uniqueEmail("reset");
    await new Client(service).register(known);
    const unknown = uniqueEmail("nobody");
    const client = new Client(service);
    await client.csrf();
    for (const email of [known, unknown]) {
      const answers = [];
      for (let i = 0; i < 7; i++) answers.push(await client.post("/auth/forgot-password", { email: i % 2 ? email.toUpperCase() : email }));
      assert.deepEqual(
        answers.map((a) => [a.status, a.data.detail ?? "ok"]),
        [...Array(5).fill([200, "ok"]), ...Array(2).fill([429, "too_many_requests"])],
        email,
      );
      assert.ok(Number(answers[5].headers.get("retry-after")) > 0);
    }
    assert.equal((await outbox(service, known)).filter((m) => m.subject === "Reset your password").length, 5);
    assert.equal((await outbox(service, unknown)).length, 0);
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

describe("accounts kept from before addresses were normalised", () => {
  it("match look-alike addresses to the oldest account, keep the others' data, and delete only that account's mail", async () => {
    const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), "larkspan-service-test-"));
    // The database as the service left it before: two accounts whose addresses are one mailbox.
    const db = openDatabase(dataDir, [coreMigrations[0]]);
    const hash = await hashPassword("passw0rd!");
    const rows = [
      ["older", "\u00c9lan@example.test", "2025-01-01T00:00:00.000Z"],
      ["newer", "\u00e9lan@example.test", "2025-02-01T00:00:00.000Z"],
    ];
    for (const [id, email, created] of rows) {
      db.prepare("INSERT INTO users (id, email, display_name, password_hash, created_at) VALUES (?, ?, ?, ?, ?)").run(id, email, id, hash, created);
    }
    const sessionId = "session-of-the-newer-account";
    db.prepare("INSERT INTO sessions (id_hash, user_id, created_at, expires_at) VALUES (?, 'newer', ?, ?)").run(
      sha256(sessionId),
      new Date().toISOString(),
      new Date(Date.now() + 3600_000).toISOString(),
    );
    db.close();
    // Mails of those days named no account.
    fs.mkdirSync(path.join(dataDir, "outbox"));
    for (const [i, [, to]] of rows.entries()) {
      const mail = { id: `mail-${i}`, to, subject: "Verify your email address", text: "", links: [], created_at: "2025-03-01T00:00:00.000Z" };
      fs.writeFileSync(path.join(dataDir, "outbox", `2025-03-01-${i}.json`), JSON.stringify(mail));
    }

    const kept = await startService([], { dataDir });
    try {
      const client = new Client(kept);
      await client.csrf();
      const login = await client.post("/auth/login", { identifier: "e\u0301lan@example.test", password: "passw0rd!" });
      assert.equal(login.status, 200);
      assert.equal(login.data.user.id, "older");
      const again = await client.post("/auth/register", { email: "\u00e9LAN@EXAMPLE.test.", password: "passw0rd!" });
      assert.equal(again.status, 409);

      // The newer account still works through its session, and its deletion leaves the mailbox's mails
      // alone: they could be the older account's.
      const newer = new Client(kept);
      newer.cookies.set("larkspan_session", sessionId);
      assert.equal((await newer.get("/auth/me")).data.user.id, "newer");
      await newer.csrf();
      assert.equal((await newer.delete("/settings/account")).status, 200);
      assert.equal((await outbox(kept, "\u00e9lan@example.test")).length, 2);
      assert.equal((await client.get("/auth/me")).data.user.id, "older");
    } finally {
      await kept.stop();
    }
  });
});
