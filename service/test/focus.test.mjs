import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startService, signedIn as signedInAs } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const signedIn = (tag) => signedInAs(service, tag);

async function taskWithSteps(client, title, steps) {
  const task = (await client.post("/tasks", { title })).data;
  const ids = [];
  for (const step of steps) ids.push((await client.post(`/tasks/${task.id}/steps`, { title: step })).data.id);
  return { id: task.id, steps: ids };
}

test("no open session is answered as JSON null; a session runs, pauses, resumes and reports its step", async () => {
  const client = await signedIn("focus-flow");
  const none = await client.get("/focus/sessions/active");
  assert.equal(none.status, 200);
  assert.equal(none.text, "null");

  const task = await taskWithSteps(client, "Write report", ["Outline", "Draft", "Polish"]);
  const before = Date.now();
  const started = await client.post("/focus/sessions", { task_id: task.id, step_id: task.steps[0] });
  assert.equal(started.status, 200, started.text);
  assert.equal(started.data.status, "active");
  assert.equal(started.data.planned_duration_minutes, 25, "the user's focus length");

  const active = (await client.get("/focus/sessions/active")).data;
  assert.equal(active.session.id, started.data.id);
  assert.deepEqual(
    [active.task_title, active.current_step_title, active.next_step_title, active.session.step_id],
    ["Write report", "Outline", "Draft", task.steps[0]],
  );
  // What has passed since the start was asked for, however slow the machine, and a second of rounding.
  const passed = Math.ceil((Date.now() - before) / 1000) + 1;
  assert.ok(active.remaining_seconds <= 1500 && active.remaining_seconds >= 1500 - passed, `${active.remaining_seconds} after ${passed} s`);

  assert.equal((await client.post(`/focus/sessions/${started.data.id}/pause`)).data.status, "paused");
  assert.equal((await client.post(`/focus/sessions/${started.data.id}/pause`)).status, 409);
  const paused = (await client.get("/focus/sessions/active")).data;
  await new Promise((r) => setTimeout(r, 1100));
  assert.equal((await client.get("/focus/sessions/active")).data.remaining_seconds, paused.remaining_seconds, "a pause stops the clock");
  assert.equal((await client.post(`/focus/sessions/${started.data.id}/resume`)).data.status, "active");
  assert.equal((await client.post(`/focus/sessions/${started.data.id}/resume`)).status, 409);

  // A new session interrupts the open one.
  const second = await client.post("/focus/sessions", { task_id: task.id, step_id: task.steps[1], planned_duration_minutes: 10 });
  const now = (await client.get("/focus/sessions/active")).data;
  assert.equal(now.session.id, second.data.id);
  assert.equal(now.session.planned_duration_minutes, 10);
  assert.equal(now.next_step_title, "Polish");
});

test("completing steps moves on to the next open step and completes the task with its last one", async () => {
  const client = await signedIn("focus-complete");
  const task = await taskWithSteps(client, "Tidy desk", ["Clear", "Wipe"]);
  let session = (await client.post("/focus/sessions", { task_id: task.id, step_id: task.steps[0] })).data;
  const first = await client.post("/focus/steps/complete", { focus_session_id: session.id, step_id: task.steps[0] });
  assert.equal(first.status, 200, first.text);
  assert.deepEqual(
    { done: first.data.task_completed, next: first.data.next_step_id, title: first.data.next_step_title },
    { done: false, next: task.steps[1], title: "Wipe" },
  );
  assert.equal((await client.get("/focus/sessions/active")).data, null, "the round ended with its step");
  assert.equal((await client.post("/focus/steps/complete", { focus_session_id: session.id, step_id: task.steps[0] })).status, 409);

  session = (await client.post("/focus/sessions", { task_id: task.id, step_id: task.steps[1] })).data;
  const last = (await client.post("/focus/steps/complete", { focus_session_id: session.id, step_id: task.steps[1] })).data;
  assert.deepEqual([last.task_completed, last.next_step_id], [true, null]);
  const stored = (await client.get(`/tasks/${task.id}`)).data;
  assert.equal(stored.status, "completed");
  assert.deepEqual(
    stored.steps.map((s) => s.is_completed),
    [true, true],
  );
});

test("stuck requests: retry adds time, pause_reschedule pauses; bad actions are refused", async () => {
  const client = await signedIn("focus-stuck");
  const task = await taskWithSteps(client, "Call bank", ["Find number"]);
  const session = (await client.post("/focus/sessions", { task_id: task.id, step_id: task.steps[0], planned_duration_minutes: 1 })).data;
  const body = { focus_session_id: session.id, task_id: task.id, step_id: task.steps[0] };
  assert.equal((await client.post("/focus/stuck", { ...body, action: "give_up" })).status, 422);
  assert.equal((await client.post("/focus/stuck", { ...body, action: "retry" })).status, 200);
  const after = (await client.get("/focus/sessions/active")).data;
  assert.ok(after.remaining_seconds >= 299, `five more minutes: ${after.remaining_seconds}`);
  for (const action of ["break_down", "custom_timer"]) assert.equal((await client.post("/focus/stuck", { ...body, action })).status, 200);
  await client.post("/focus/stuck", { ...body, action: "pause_reschedule" });
  assert.equal((await client.get("/focus/sessions/active")).data.session.status, "paused");
});

test("distractions are stored for their owner, with or without a session, and bounded", async () => {
  const client = await signedIn("focus-distraction");
  const loose = await client.post("/focus/distractions", { content: "  buy stamps  " });
  assert.equal(loose.status, 200, loose.text);
  assert.deepEqual([loose.data.content, loose.data.focus_session_id], ["buy stamps", null]);
  const task = await taskWithSteps(client, "Plan trip", ["Pick dates"]);
  const session = (await client.post("/focus/sessions", { task_id: task.id, step_id: task.steps[0] })).data;
  const tied = (await client.post("/focus/distractions", { content: "email Ana", focus_session_id: session.id })).data;
  assert.equal(tied.focus_session_id, session.id);
  for (const content of ["", "   ", 5, "x".repeat(2001)]) {
    assert.equal((await client.post("/focus/distractions", { content })).status, 422, JSON.stringify(content));
  }
  assert.equal((await client.get("/focus/distractions")).data.total, 2);
  await client.post(`/focus/distractions/${tied.id}/process`);
  assert.deepEqual(
    (await client.get("/focus/distractions")).data.items.map((d) => d.content),
    ["buy stamps"],
  );
  assert.equal((await client.get("/focus/distractions?include_processed=true")).data.total, 2);
  const removed = await client.delete(`/focus/distractions/${loose.data.id}`);
  assert.equal(removed.status, 204, removed.text);
});

test("another user's task, step, session and distraction are out of reach", async () => {
  const owner = await signedIn("focus-owner");
  const other = await signedIn("focus-other");
  const task = await taskWithSteps(owner, "Secret", ["Hidden"]);
  const session = (await owner.post("/focus/sessions", { task_id: task.id, step_id: task.steps[0] })).data;
  const distraction = (await owner.post("/focus/distractions", { content: "mine" })).data;
  const theirs = await taskWithSteps(other, "Own", ["Own step"]);

  const refusals = [
    await other.post("/focus/sessions", { task_id: task.id, step_id: task.steps[0] }),
    await other.post("/focus/sessions", { step_id: task.steps[0] }),
    await other.post("/focus/sessions", { task_id: theirs.id, step_id: task.steps[0] }),
    await other.post(`/focus/sessions/${session.id}/pause`),
    await other.post(`/focus/sessions/${session.id}/resume`),
    await other.post("/focus/steps/complete", { focus_session_id: session.id, step_id: task.steps[0] }),
    await other.post("/focus/stuck", { focus_session_id: session.id, action: "retry" }),
    await other.post("/focus/distractions", { content: "x", focus_session_id: session.id }),
    await other.post(`/focus/distractions/${distraction.id}/process`),
    await other.delete(`/focus/distractions/${distraction.id}`),
  ];
  assert.deepEqual(
    refusals.map((r) => r.status),
    Array(refusals.length).fill(404),
  );
  assert.equal((await other.get("/focus/sessions/active")).data, null);
  // A step of another task of the caller's own does not pass either.
  const own = (await other.post("/focus/sessions", { task_id: theirs.id })).data;
  assert.equal((await other.post("/focus/steps/complete", { focus_session_id: own.id, step_id: task.steps[0] })).status, 404);
  assert.equal((await owner.get("/focus/sessions/active")).data.session.status, "active");
});
