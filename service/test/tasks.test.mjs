import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Client, startService, signedIn as signedInAs } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const TZ = "Asia/Shanghai";
const tz = `?timezone=${encodeURIComponent(TZ)}`;

const signedIn = (tag) => signedInAs(service, tag);

const titles = (list) => list.map((t) => [t.title, t.steps.map((s) => [s.title, s.substeps.map((u) => u.title)])]);

async function batch(client, base, operations) {
  const res = await client.post("/tasks/batch-tree-mutate", { base_snapshot_at: base, timezone: TZ, operations });
  return res;
}

test("a batch resolves temporary ids, moves tasks between days and refuses a stale base", async () => {
  const client = await signedIn("batch");
  const empty = (await client.get(`/tasks/day-sections${tz}`)).data;
  assert.deepEqual([empty.today, empty.tomorrow, empty.timezone], [[], [], TZ]);

  const created = await batch(client, empty.server_snapshot_at, [
    { type: "create_task", client_temp_id: "tmp-task-1", bucket: "today", title: "A", is_completed: false, scheduled_time: "09:30" },
    { type: "create_step", client_temp_id: "tmp-step-1", task_ref: "tmp-task-1", parent_step_ref: null, title: "S", is_completed: false },
    { type: "create_step", client_temp_id: "tmp-step-2", task_ref: "tmp-task-1", parent_step_ref: "tmp-step-1", title: "Sub", is_completed: true },
    { type: "create_task", client_temp_id: "tmp-task-2", bucket: "tomorrow", title: "B", is_completed: false, scheduled_time: null },
    { type: "reorder_tasks", bucket: "today", task_refs: ["tmp-task-1"] },
    { type: "reorder_tasks", bucket: "tomorrow", task_refs: ["tmp-task-2"] },
  ]);
  assert.equal(created.status, 200, created.text);
  assert.equal(created.data.status, "applied");
  const snap = created.data.snapshot;
  assert.equal(created.data.server_snapshot_at, snap.server_snapshot_at);
  assert.notEqual(snap.server_snapshot_at, empty.server_snapshot_at);
  assert.deepEqual(titles(snap.today), [["A", [["S", ["Sub"]]]]]);
  assert.deepEqual(titles(snap.tomorrow), [["B", []]]);
  const [a] = snap.today;
  const [b] = snap.tomorrow;
  // 09:30 on the wall clock of Shanghai (UTC+8) is 01:30 UTC.
  assert.match(a.scheduled_at, /T01:30:00\.000Z$/);
  assert.equal(a.steps[0].substeps[0].is_completed, true);

  // The worked example's shape: tick A, add a step N, keep S in place, and move B over to today.
  const next = await batch(client, snap.server_snapshot_at, [
    { type: "create_step", client_temp_id: "tmp-step-1", task_ref: a.id, parent_step_ref: null, title: "N", is_completed: false },
    { type: "update_task", task_ref: a.id, title: "A", is_completed: true, scheduled_time: null },
    { type: "update_step", step_ref: a.steps[0].id, title: "S", is_completed: false },
    { type: "update_task", task_ref: b.id, title: "B renamed", is_completed: false, scheduled_time: "18:00" },
    { type: "reorder_tasks", bucket: "today", task_refs: [b.id, a.id] },
    { type: "reorder_steps", task_ref: a.id, parent_step_ref: null, step_refs: ["tmp-step-1", a.steps[0].id] },
  ]);
  assert.equal(next.data.status, "applied", next.text);
  const after = next.data.snapshot;
  assert.deepEqual(titles(after.today), [
    ["B renamed", []],
    [
      "A",
      [
        ["N", []],
        ["S", ["Sub"]],
      ],
    ],
  ]);
  assert.deepEqual(after.tomorrow, []);
  assert.equal(after.today[1].status, "completed");
  assert.ok(after.today[1].completed_at);
  assert.equal(after.today[1].scheduled_at, null);
  // B kept its 18:00 while moving from tomorrow to today.
  assert.match(after.today[0].scheduled_at, /T10:00:00\.000Z$/);

  // A batch made against the older snapshot is refused and changes nothing.
  const stale = await batch(client, snap.server_snapshot_at, [{ type: "delete_task", task_ref: a.id }]);
  assert.equal(stale.data.status, "conflict");
  assert.ok(stale.data.conflict.message);
  assert.equal(stale.data.conflict.code, "tasks_changed");
  assert.deepEqual(stale.data.snapshot, after);
  assert.equal(stale.data.server_snapshot_at, after.server_snapshot_at);

  // Any change through the task endpoints moves the stamp too.
  assert.equal((await client.post(`/tasks/${a.id}/steps`, { title: "via page" })).status, 200);
  const afterPage = await batch(client, after.server_snapshot_at, []);
  assert.equal(afterPage.data.status, "conflict");
});

test("moves, deletions and step order through a batch", async () => {
  const client = await signedIn("moves");
  const start = (await client.get(`/tasks/day-sections${tz}`)).data;
  const made = (
    await batch(client, start.server_snapshot_at, [
      { type: "create_task", client_temp_id: "tmp-task-1", bucket: "today", title: "One", is_completed: false, scheduled_time: null },
      { type: "create_step", client_temp_id: "tmp-step-1", task_ref: "tmp-task-1", parent_step_ref: null, title: "x", is_completed: false },
      { type: "create_step", client_temp_id: "tmp-step-2", task_ref: "tmp-task-1", parent_step_ref: "tmp-step-1", title: "x-sub", is_completed: false },
      { type: "create_step", client_temp_id: "tmp-step-3", task_ref: "tmp-task-1", parent_step_ref: null, title: "y", is_completed: false },
      { type: "create_task", client_temp_id: "tmp-task-2", bucket: "today", title: "Two", is_completed: false, scheduled_time: null },
      { type: "create_task", client_temp_id: "tmp-task-3", bucket: "today", title: "Gone", is_completed: false, scheduled_time: null },
    ])
  ).data.snapshot;
  const [one, two, gone] = made.today;
  const [x, y] = one.steps;
  const moved = await batch(client, made.server_snapshot_at, [
    { type: "delete_task", task_ref: gone.id },
    { type: "delete_step", step_ref: y.id },
    { type: "update_step", step_ref: x.id, title: "x", is_completed: false },
    { type: "move_step", step_ref: x.id, task_ref: two.id, parent_step_ref: null },
    { type: "reorder_tasks", bucket: "tomorrow", task_refs: [two.id] },
  ]);
  assert.equal(moved.data.status, "applied", moved.text);
  assert.deepEqual(titles(moved.data.snapshot.today), [["One", []]]);
  assert.deepEqual(titles(moved.data.snapshot.tomorrow), [["Two", [["x", ["x-sub"]]]]]);
  // The substep travelled with its step and is addressed through its new task.
  const substepId = moved.data.snapshot.tomorrow[0].steps[0].substeps[0].id;
  assert.equal((await client.patch(`/tasks/${two.id}/steps/${substepId}`, { is_completed: true })).status, 204);
});

test("a batch that names what it may not touch is refused whole", async () => {
  const owner = await signedIn("owner");
  const other = await signedIn("other");
  const ownerSnap = (await owner.get(`/tasks/day-sections${tz}`)).data;
  const theirs = (
    await batch(owner, ownerSnap.server_snapshot_at, [
      { type: "create_task", client_temp_id: "tmp-task-1", bucket: "today", title: "Private", is_completed: false, scheduled_time: null },
      { type: "create_step", client_temp_id: "tmp-step-1", task_ref: "tmp-task-1", parent_step_ref: null, title: "p", is_completed: false },
    ])
  ).data.snapshot.today[0];

  const snap = (await other.get(`/tasks/day-sections${tz}`)).data;
  const createMine = { type: "create_task", client_temp_id: "tmp-task-1", bucket: "today", title: "Mine", is_completed: false, scheduled_time: null };
  const cases = [
    [{ type: "delete_task", task_ref: theirs.id }, "task_ref_not_found"],
    [{ type: "update_step", step_ref: theirs.steps[0].id, title: "hijack", is_completed: true }, "step_ref_not_found"],
    [
      { type: "create_step", client_temp_id: "tmp-step-1", task_ref: "tmp-task-9", parent_step_ref: null, title: "s", is_completed: false },
      "task_ref_not_found",
    ],
    [{ type: "create_task", client_temp_id: "tmp-task-1", bucket: "today", title: "again", is_completed: false, scheduled_time: null }, "client_temp_id"],
    [{ type: "create_task", client_temp_id: "tmp-task-2", bucket: "today", title: "t", is_completed: false, scheduled_time: "24:00" }, "scheduled_time"],
    [{ type: "create_task", client_temp_id: "tmp-task-2", bucket: "yesterday", title: "t", is_completed: false, scheduled_time: null }, "bucket"],
    [{ type: "create_task", client_temp_id: "tmp-task-2", bucket: "toString", title: "t", is_completed: false, scheduled_time: null }, "bucket"],
    [{ type: "reorder_tasks", bucket: "constructor", task_refs: ["tmp-task-1"] }, "bucket"],
    [{ type: "drop_table", task_ref: "x" }, "type"],
    // No title, or only white space: the checklist could not write it back (a lone time reads as a title).
    [{ type: "create_task", client_temp_id: "tmp-task-2", bucket: "today", title: "", is_completed: false, scheduled_time: null }, "empty_title"],
    [{ type: "create_task", client_temp_id: "tmp-task-2", bucket: "today", title: "  ", is_completed: false, scheduled_time: "10:00" }, "empty_title"],
    [{ type: "create_step", client_temp_id: "tmp-step-1", task_ref: "tmp-task-1", parent_step_ref: null, title: "\t", is_completed: false }, "empty_title"],
    [{ type: "update_task", task_ref: "tmp-task-1", title: " ", is_completed: false, scheduled_time: "10:00" }, "empty_title"],
  ];
  for (const [op, reason] of cases) {
    const res = await batch(other, snap.server_snapshot_at, [createMine, op]);
    assert.equal(res.status, 422, JSON.stringify(op));
    assert.deepEqual([res.data.detail, res.data.index, res.data.reason], ["invalid_operation", 1, reason]);
  }
  const untouched = (await other.get(`/tasks/day-sections${tz}`)).data;
  assert.deepEqual([untouched.today, untouched.server_snapshot_at], [[], snap.server_snapshot_at]);
  assert.deepEqual(titles((await owner.get(`/tasks/day-sections${tz}`)).data.today), [["Private", [["p", []]]]]);

  assert.equal((await other.get(`/tasks/day-sections?timezone=Not%2FA_Zone`)).status, 422);
  assert.equal((await new Client(service).get(`/tasks/day-sections${tz}`)).status, 401);
  assert.equal((await other.get(`/tasks/${theirs.id}`)).status, 404);
});

test("single-task endpoints, lists, search and the day views", async () => {
  const client = await signedIn("crud");
  const task = (await client.post("/tasks", { title: "Plan 100% of the trip", density: 2 })).data;
  assert.deepEqual([task.title, task.density, task.status, task.steps], ["Plan 100% of the trip", 2, "active", []]);
  const step = (await client.post(`/tasks/${task.id}/steps`, { title: "Book train", min_density: 0 })).data;
  assert.deepEqual([step.title, step.min_density, step.is_completed, step.substeps], ["Book train", 0, false, []]);
  await client.post(`/tasks/${task.id}/steps/${step.id}/toggle`);
  const patched = (await client.patch(`/tasks/${task.id}`, { must_do_today: true, estimated_minutes: 30 })).data;
  assert.deepEqual([patched.must_do_today, patched.estimated_minutes, patched.steps[0].is_completed], [true, 30, true]);
  assert.equal((await client.patch(`/tasks/${task.id}`, { density: 7 })).status, 422);

  const other = (await client.post("/tasks", { title: "Water plants" })).data;
  assert.equal((await client.post(`/tasks/${other.id}/complete`)).status, 204);
  assert.equal((await client.get("/tasks?status=completed")).data.total, 1);
  assert.equal((await client.get("/tasks?limit=1")).data.tasks.length, 1);
  assert.equal((await client.get("/tasks?limit=1")).data.total, 2);

  const search = async (q, statuses = []) =>
    (await client.get(`/tasks/search?q=${encodeURIComponent(q)}&mode=hybrid${statuses.map((s) => `&status=${s}`).join("")}`)).data;
  assert.deepEqual(
    (await search("100%")).results.map((r) => r.task.title),
    ["Plan 100% of the trip"],
  );
  assert.equal((await search("%")).total, 1);
  assert.equal((await search("", ["active", "completed"])).total, 2);
  assert.equal((await search("water", ["active"])).total, 0);

  const today = (await client.get(`/tasks/today${tz}`)).data;
  assert.deepEqual(
    today.tasks.map((t) => [t.title, t.is_completed, t.progress_percentage]),
    [
      ["Plan 100% of the trip", false, 100],
      ["Water plants", true, null],
    ],
  );
  assert.equal(today.total, 2);
  assert.equal(today.current_mva.id, task.id);
  assert.deepEqual((await client.get(`/tasks/tomorrow${tz}`)).data.tasks, []);

  // Snoozing puts the task a few minutes ahead; an old time makes it overdue.
  assert.equal((await client.post(`/tasks/${task.id}/snooze`, { snooze_minutes: 5 })).status, 204);
  await client.patch(`/tasks/${task.id}`, { scheduled_at: "2020-01-01T00:00:00Z" });
  const overdue = (await client.get("/tasks/overdue")).data;
  assert.deepEqual([overdue.count, overdue.tasks[0].id, overdue.tasks[0].status], [1, task.id, "overdue"]);

  assert.equal((await client.delete(`/tasks/${task.id}/steps/${step.id}`)).status, 204);
  assert.equal((await client.delete(`/tasks/${task.id}`)).status, 204);
  assert.equal((await client.get(`/tasks/${task.id}`)).status, 404);
});
