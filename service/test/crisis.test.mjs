import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import Database from "better-sqlite3";
import path from "node:path";
import { Client, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

test("crisis resources are open to everyone and opened kinds are recorded", async () => {
  const anonymous = new Client(service);
  await anonymous.csrf();
  const resources = (await anonymous.get("/crisis")).data;
  assert.equal(resources.hotlines[0].contact, "400-161-9995");
  assert.ok(resources.institutions.length && resources.self_help_tips.length && resources.disclaimer);

  const user = new Client(service);
  await user.register(uniqueEmail("crisis"));
  assert.equal((await anonymous.post("/crisis/log?resource_clicked=hotline")).status, 204);
  assert.equal((await user.post("/crisis/log?resource_clicked=self_help")).status, 204);
  assert.equal((await user.post("/crisis/log?resource_clicked=rm%20-rf")).status, 422);

  const db = new Database(path.join(service.dataDir, "service.sqlite3"), { readonly: true });
  const rows = db.prepare("SELECT user_id IS NOT NULL AS signed_in, resource_clicked FROM crisis_access_log ORDER BY id").all();
  db.close();
  assert.deepEqual(
    rows.map((r) => [r.signed_in, r.resource_clicked]),
    [
      [0, "hotline"],
      [1, "self_help"],
    ],
  );
});
