import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { canonicalTimeZone, timeZoneMemoSize, TIME_ZONE_MEMO_LIMIT } from "../lib/timezone.mjs";
import { Client, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

test("zone names are checked and brought to one spelling", () => {
  for (const [name, expected] of [
    ["Asia/Shanghai", "Asia/Shanghai"],
    ["asia/shanghai", "Asia/Shanghai"],
    ["EUROPE/paris", "Europe/Paris"],
    ["UTC", "UTC"],
    ["Mars/Olympus_Mons", null],
    ["", null],
    ["../../etc/passwd", null],
    [`Europe/${"x".repeat(60)}`, null],
    [42, null],
    [null, null],
  ]) {
    assert.equal(canonicalTimeZone(name), expected, String(name));
  }
});

test("the memo of zone names stays bounded whatever spellings callers invent", () => {
  const zone = "europe/amsterdam";
  for (let i = 0; i < 3 * TIME_ZONE_MEMO_LIMIT; i++) {
    // Every combination of letter case is a distinct, valid spelling.
    const spelling = [...zone].map((c, j) => ((i >> j) & 1 ? c.toUpperCase() : c)).join("");
    assert.equal(canonicalTimeZone(spelling), "Europe/Amsterdam");
    assert.ok(timeZoneMemoSize() <= TIME_ZONE_MEMO_LIMIT);
  }
});

test("endpoints refuse unknown zones with 422 and answer in the canonical spelling", async () => {
  const client = new Client(service);
  await client.register(uniqueEmail("zones"));
  for (const path of ["/tasks/day-sections", "/tasks/today", "/tasks/overdue", "/energy/status"]) {
    for (const zone of ["Mars/Olympus_Mons", "x".repeat(65), "Not a zone"]) {
      const res = await client.get(`${path}?timezone=${encodeURIComponent(zone)}`);
      assert.deepEqual([res.status, res.data.detail], [422, "invalid_timezone"], `${path} ${zone}`);
    }
  }
  const view = await client.get("/tasks/day-sections?timezone=asia%2Fshanghai");
  assert.equal(view.status, 200);
  assert.equal(view.data.timezone, "Asia/Shanghai");
  const refused = await client.post("/tasks/batch-tree-mutate", { base_snapshot_at: view.data.server_snapshot_at, timezone: "Mars/Base", operations: [] });
  assert.deepEqual([refused.status, refused.data.detail], [422, "invalid_timezone"]);
  // The same caller spelling on both requests: the snapshot stamp matches.
  const saved = await client.post("/tasks/batch-tree-mutate", { base_snapshot_at: view.data.server_snapshot_at, timezone: "asia/shanghai", operations: [] });
  assert.equal(saved.status, 200);
});
