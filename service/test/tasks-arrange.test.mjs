import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startService, signedIn as signedInAs } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const TZ = "Europe/Berlin";

const signedIn = (tag) => signedInAs(service, tag);

async function task(client, title, fields) {
  const made = (await client.post("/tasks", { title })).data;
  const res = await client.patch(`/tasks/${made.id}`, fields);
  assert.equal(res.status, 200, res.text);
  return made;
}

test("reschedule: the preview proposes consecutive future times without writing; the confirmed times are written", async () => {
  const client = await signedIn("arrange");
  const yesterday = new Date(Date.now() - 30 * 3600e3).toISOString();
  const a = await task(client, "Reply to Sam", { scheduled_at: yesterday, estimated_minutes: 20 });
  const b = await task(client, "Tax form", { scheduled_at: new Date(Date.now() - 40 * 3600e3).toISOString(), must_do_today: true });
  const todayTask = await task(client, "Walk", {});

  const preview = await client.post(`/tasks/reschedule?timezone=${TZ}`, { task_ids: [a.id, b.id], dry_run: true, include_today_tasks: false });
  assert.equal(preview.status, 200, preview.text);
  const proposed = preview.data.preview_tasks;
  assert.deepEqual(
    proposed.map((t) => t.id),
    [b.id, a.id],
  );
  const times = proposed.map((t) => Date.parse(t.scheduled_at));
  assert.ok(times[0] > Date.now() && times[1] > times[0]);
  assert.equal(times[0] % (15 * 60e3), 0);
  assert.match(preview.data.message, /2 tasks/);
  // Nothing written by the dry run.
  assert.equal((await client.get(`/tasks/${a.id}`)).data.scheduled_at, yesterday);

  const withToday = await client.post(`/tasks/reschedule?timezone=${TZ}`, { task_ids: [a.id, b.id], dry_run: true, include_today_tasks: true });
  assert.deepEqual(
    withToday.data.preview_tasks.map((t) => t.id),
    [b.id, a.id, todayTask.id],
  );
  // Without ids: every overdue open task.
  const all = await client.post(`/tasks/reschedule?timezone=${TZ}`, { dry_run: true, include_today_tasks: false });
  assert.deepEqual(all.data.preview_tasks.map((t) => t.id).sort(), [a.id, b.id].sort());

  const confirmed = proposed.map((t) => ({ id: t.id, scheduled_at: t.scheduled_at }));
  const applied = await client.post(`/tasks/reschedule?timezone=${TZ}`, { task_ids: [a.id, b.id], include_today_tasks: false, confirmed_tasks: confirmed });
  assert.equal(applied.status, 200, applied.text);
  assert.equal((await client.get(`/tasks/${a.id}`)).data.scheduled_at, proposed[1].scheduled_at);
  assert.equal((await client.get(`/tasks/overdue?timezone=${TZ}`)).data.count, 0);
});

test("optimize: today's open tasks, must-do then quick ones first, with suggestions; apply writes the times", async () => {
  const client = await signedIn("optimize");
  const long = await task(client, "Write report", { estimated_minutes: 90 });
  const quick = await task(client, "Pay bill", { estimated_minutes: 10 });
  const must = await task(client, "Pick up parcel", { must_do_today: true, estimated_minutes: 45 });
  const closed = await task(client, "Done already", {});
  await client.post(`/tasks/${closed.id}/complete`);

  const preview = (await client.post(`/tasks/optimize?timezone=${TZ}`, { dry_run: true })).data;
  assert.deepEqual(
    preview.preview_tasks.map((t) => t.id),
    [must.id, quick.id, long.id],
  );
  assert.equal(preview.suggestions.length, 3);
  const [t0, t1] = preview.preview_tasks.map((t) => Date.parse(t.scheduled_at));
  // 45 minutes and the break, rounded up to the quarter hour (more when the day ends in between).
  assert.ok(t1 - t0 >= 60 * 60e3);

  const confirmed = preview.preview_tasks.map((t) => ({ id: t.id, scheduled_at: t.scheduled_at }));
  assert.equal((await client.post(`/tasks/optimize?timezone=${TZ}`, { confirmed_tasks: confirmed })).status, 200);
  // Read back by id: late in the evening the proposed times fall on the next day, off today's list.
  assert.equal((await client.get(`/tasks/${quick.id}`)).data.scheduled_at, preview.preview_tasks[1].scheduled_at);
  const empty = await signedIn("optimize-empty");
  const nothing = (await empty.post(`/tasks/optimize?timezone=${TZ}`, { dry_run: true })).data;
  assert.deepEqual([nothing.preview_tasks, nothing.suggestions], [[], null]);
});

test("arranging refuses other users' tasks and malformed confirmations", async () => {
  const owner = await signedIn("arrange-owner");
  const other = await signedIn("arrange-other");
  const before = new Date(Date.now() - 30 * 3600e3).toISOString();
  const mine = await task(owner, "Mine", { scheduled_at: before });
  const at = new Date(Date.now() + 3600e3).toISOString();
  for (const [path, body, status] of [
    ["/tasks/reschedule", { task_ids: [mine.id], dry_run: true }, 404],
    ["/tasks/reschedule", { confirmed_tasks: [{ id: mine.id, scheduled_at: at }] }, 404],
    ["/tasks/optimize", { confirmed_tasks: [{ id: mine.id, scheduled_at: at }] }, 404],
    ["/tasks/reschedule", { task_ids: "all", dry_run: true }, 422],
    ["/tasks/optimize", { confirmed_tasks: [] }, 422],
    ["/tasks/optimize", { confirmed_tasks: [{ id: "x", scheduled_at: "soon" }] }, 422],
    ["/tasks/optimize", { confirmed_tasks: Array.from({ length: 201 }, (_, i) => ({ id: `t${i}`, scheduled_at: at })) }, 422],
    ["/tasks/optimize?timezone=Mars/Base", { dry_run: true }, 422],
  ]) {
    const res = await other.post(path.includes("?") ? path : `${path}?timezone=${TZ}`, body);
    assert.equal(res.status, status, `${path} ${JSON.stringify(body).slice(0, 80)}: ${res.text}`);
  }
  assert.equal((await owner.get(`/tasks/${mine.id}`)).data.scheduled_at, before);
});

test("proposed times keep to the day: none before 09:00 or from 22:00 on, in every zone", async () => {
  const client = await signedIn("arrange-hours");
  for (let i = 0; i < 12; i++) await task(client, `Chunk ${i}`, { estimated_minutes: 120 });
  for (const zone of ["UTC", "Asia/Shanghai", "America/Los_Angeles", "Pacific/Kiritimati"]) {
    const proposed = (await client.post(`/tasks/optimize?timezone=${encodeURIComponent(zone)}`, { dry_run: true })).data.preview_tasks;
    assert.equal(proposed.length, 12);
    const hours = proposed.map((t) =>
      Number(new Intl.DateTimeFormat("en-GB", { timeZone: zone, hour: "2-digit", hourCycle: "h23" }).format(new Date(t.scheduled_at))),
    );
    assert.ok(
      hours.every((h) => h >= 9 && h < 22),
      `${zone}: ${hours}`,
    );
    const times = proposed.map((t) => Date.parse(t.scheduled_at));
    assert.ok(
      times.every((t, i) => i === 0 || t > times[i - 1]),
      zone,
    );
  }
});
