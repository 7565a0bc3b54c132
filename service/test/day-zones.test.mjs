import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Client, devToken, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

// The instant the wall clock of `zone` shows midnight today, plus `minutes`.
function aroundMidnight(zone, minutes) {
  // One reading of the clock, cut to the minute the zone's wall clock shows, so the offset is exact.
  const now = Math.floor(Date.now() / 60000) * 60000;
  const parts = Object.fromEntries(
    new Intl.DateTimeFormat("en-US", {
      timeZone: zone,
      year: "numeric",
      month: "2-digit",
      day: "2-digit",
      hour: "2-digit",
      minute: "2-digit",
      hourCycle: "h23",
    })
      .formatToParts(new Date(now))
      .map((p) => [p.type, p.value]),
  );
  // The zone's offset now, from the difference between its wall clock and UTC.
  const wall = Date.UTC(+parts.year, +parts.month - 1, +parts.day, +parts.hour, +parts.minute);
  const offset = wall - now;
  return new Date(Date.UTC(+parts.year, +parts.month - 1, +parts.day) - offset + minutes * 60000).toISOString();
}

// Each user lives in one zone; the Today page asks for today with its zone and for the overdue list
// without one. Every open task due before midnight is overdue, every one from midnight on is today's:
// none is in both lists, none in neither.
test("today and overdue cut the day in the user's own zone, around midnight, in every zone", async () => {
  for (const zone of ["Etc/GMT+8", "UTC", "Asia/Shanghai", "Pacific/Kiritimati"]) {
    const client = new Client(service);
    await client.register(uniqueEmail("zone"));
    const cases = [
      ["yesterday 20:00", -240, "overdue"],
      ["yesterday 23:59", -1, "overdue"],
      ["midnight", 0, "today"],
      ["00:01", 1, "today"],
    ];
    for (const [title, minutes] of cases) {
      const task = (await client.post("/tasks", { title })).data;
      assert.equal((await client.patch(`/tasks/${task.id}`, { scheduled_at: aroundMidnight(zone, minutes) })).status, 200);
    }
    const today = (await client.get(`/tasks/today?timezone=${encodeURIComponent(zone)}`)).data.tasks.map((t) => t.title);
    const overdue = (await client.get("/tasks/overdue")).data.tasks.map((t) => t.title);
    for (const [title, , list] of cases) {
      assert.deepEqual([today.includes(title), overdue.includes(title)], [list === "today", list === "overdue"], `${zone}: ${title}`);
    }
  }
});

test("the snapshot stamp is an instant that moves with every change and is checked by the batch", async () => {
  const client = new Client(service);
  await client.register(uniqueEmail("stamp"));
  const first = (await client.get("/tasks/day-sections?timezone=UTC")).data.server_snapshot_at;
  assert.ok(!Number.isNaN(Date.parse(first)) && new Date(first).toISOString() === first, first);
  await client.post("/tasks", { title: "One" });
  const second = (await client.get("/tasks/day-sections?timezone=UTC")).data.server_snapshot_at;
  await client.post("/tasks", { title: "Two" });
  const third = (await client.get("/tasks/day-sections?timezone=UTC")).data.server_snapshot_at;
  assert.ok(first < second && second < third, `${first} ${second} ${third}`);
  const stale = await client.post("/tasks/batch-tree-mutate", { base_snapshot_at: second, timezone: "UTC", operations: [] });
  assert.equal(stale.data.status, "conflict");
  const fresh = await client.post("/tasks/batch-tree-mutate", { base_snapshot_at: third, timezone: "UTC", operations: [] });
  assert.equal(fresh.data.status, "applied");
});

test("a dev hold keeps a batch back for its time, or until the client gives up", async () => {
  const email = uniqueEmail("hold");
  const client = new Client(service);
  await client.register(email);
  const hold = (body) =>
    fetch(`${service.api}/dev/holds`, {
      method: "POST",
      headers: { "content-type": "application/json", "X-Larkspan-Dev-Token": devToken(service) },
      body: JSON.stringify({ email, path: "/tasks/batch-tree-mutate", ...body }),
    });
  assert.equal((await hold({ ms: null })).status, 204);
  const stamp = (await client.get("/tasks/day-sections?timezone=UTC")).data.server_snapshot_at;
  const batch = {
    base_snapshot_at: stamp,
    timezone: "UTC",
    operations: [{ type: "create_task", client_temp_id: "tmp-task-1", bucket: "today", title: "Held", is_completed: false, scheduled_time: null }],
  };
  const controller = new AbortController();
  const silent = fetch(`${service.api}/tasks/batch-tree-mutate`, {
    method: "POST",
    signal: controller.signal,
    body: JSON.stringify(batch),
    headers: {
      "content-type": "application/json",
      origin: client.origin,
      cookie: [...client.cookies].map(([k, v]) => `${k}=${v}`).join("; "),
      "x-csrf-token": decodeURIComponent(client.cookie("quorve_csrf")),
    },
  }).catch((error) => error);
  setTimeout(() => controller.abort(), 300);
  assert.equal((await silent).name, "AbortError");
  await new Promise((resolve) => setTimeout(resolve, 100));
  // The held batch did nothing; the next one goes through.
  assert.deepEqual((await client.get("/tasks/day-sections?timezone=UTC")).data.today, []);
  const started = Date.now();
  assert.equal((await hold({ ms: 400 })).status, 204);
  assert.equal((await client.post("/tasks/batch-tree-mutate", batch)).data.status, "applied");
  assert.ok(Date.now() - started >= 400);
  assert.equal((await fetch(`${service.api}/dev/holds`, { method: "POST", body: "{}", headers: { "content-type": "application/json" } })).status, 403);
});
