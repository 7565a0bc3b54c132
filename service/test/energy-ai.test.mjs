import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Client, startService, signedIn as signedInAs } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const signedIn = (tag) => signedInAs(service, tag);

test("the day mode is stored per user and a low day keeps the energy level low", async () => {
  const ann = await signedIn("energy-a");
  const bob = await signedIn("energy-b");
  assert.deepEqual((await ann.get("/energy/mode")).data, { mode: "normal" });

  for (const bad of [{ mode: "tired" }, {}, { mode: ["low"] }]) {
    assert.equal((await ann.request("PUT", "/energy/mode", { json: bad })).status, 422);
  }
  assert.deepEqual((await ann.request("PUT", "/energy/mode", { json: { mode: "low" } })).data, { mode: "low" });
  assert.deepEqual((await ann.get("/energy/mode")).data, { mode: "low" });
  assert.deepEqual((await bob.get("/energy/mode")).data, { mode: "normal" });

  const status = (await ann.get("/energy/status?timezone=Europe%2FParis")).data;
  assert.ok(["morning", "afternoon", "evening", "night"].includes(status.time_slot));
  assert.equal(status.energy_level, "low");
  assert.equal((await ann.get("/energy/status?timezone=Mars%2FOlympus")).status, 422);
});

test("the AI status names no work for a user whose steps are idle, and needs a session", async () => {
  const ann = await signedIn("ai-status");
  assert.deepEqual((await ann.get("/ai/status")).data, { current_work: null, recent_completed_work: null });
  assert.equal((await new Client(service).get("/ai/status")).status, 401);
});
