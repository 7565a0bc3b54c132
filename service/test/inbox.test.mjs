import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startService, signedIn as signedInAs } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

const signedIn = (tag) => signedInAs(service, tag);

test("inbox items: capture, list newest first by category, paging capped at 200, update and delete", async () => {
  const client = await signedIn("inbox");
  const first = await client.post("/inbox", { content: "  buy milk ", category: "pending", source: "text", voice_transcript: null });
  assert.equal(first.status, 200, first.text);
  assert.deepEqual([first.data.content, first.data.category, first.data.source, first.data.task_id], ["buy milk", "pending", "text", null]);
  const voiced = await client.post("/inbox", { content: "call mum", category: "pending", source: "voice", voice_transcript: "call mum" });
  assert.equal(voiced.data.voice_transcript, "call mum");

  let list = (await client.get("/inbox")).data;
  assert.deepEqual(
    list.items.map((i) => i.content),
    ["call mum", "buy milk"],
  );
  assert.equal(list.unprocessed_count, 2);

  const patched = await client.patch(`/inbox/${first.data.id}`, { category: "task", content: "buy oat milk" });
  assert.deepEqual([patched.data.category, patched.data.content], ["task", "buy oat milk"]);
  assert.deepEqual(
    (await client.get("/inbox?category=task")).data.items.map((i) => i.id),
    [first.data.id],
  );

  for (const [method, path, body] of [
    ["post", "/inbox", { content: "   " }],
    ["post", "/inbox", { content: "x", category: "urgent" }],
    ["post", "/inbox", { content: "x", source: "fax" }],
    ["post", "/inbox", { content: "x".repeat(10001) }],
    ["patch", `/inbox/${first.data.id}`, { category: "other" }],
    ["get", "/inbox?limit=201"],
    ["get", "/inbox?category=nope"],
  ]) {
    const res = await client[method](path, body);
    assert.equal(res.status, 422, `${method} ${path}`);
  }

  assert.equal((await client.delete(`/inbox/${voiced.data.id}`)).status, 204);
  assert.equal((await client.get(`/inbox/${voiced.data.id}`)).status, 404);

  // 450 more pending items: pages of 200, 200 and 50.
  for (let i = 0; i < 450; i++) await client.post("/inbox", { content: `idea ${i}` });
  const sizes = [];
  for (let offset = 0; ; offset += 200) {
    const page = (await client.get(`/inbox?category=pending&limit=200${offset ? `&offset=${offset}` : ""}`)).data.items;
    sizes.push(page.length);
    if (page.length < 200) break;
  }
  assert.deepEqual(sizes, [200, 200, 50]);
  list = (await client.get("/inbox?limit=200")).data;
  assert.equal(list.items.length, 200);
  assert.equal(list.unprocessed_count, 451);
});

test("inbox items and tasks of another user are out of reach", async () => {
  const owner = await signedIn("owner");
  const other = await signedIn("other");
  const item = (await owner.post("/inbox", { content: "secret plan" })).data;
  const task = (await owner.post("/tasks", { title: "Owner task", density: 1 })).data;

  assert.equal((await other.get(`/inbox/${item.id}`)).status, 404);
  assert.equal((await other.patch(`/inbox/${item.id}`, { category: "idea" })).status, 404);
  assert.equal((await other.delete(`/inbox/${item.id}`)).status, 404);
  assert.deepEqual((await other.get("/inbox")).data.items, []);
  // A breakdown may not name someone else's task or inbox item.
  assert.equal((await other.post("/tasks/decompose", { task_id: task.id, title: "x", density: 1 })).status, 404);
  assert.equal((await other.post("/tasks/decompose", { title: "x", inbox_item_id: item.id, density: 2 })).status, 404);
  assert.equal((await owner.get(`/tasks/${task.id}`)).data.steps.length, 0);
  assert.equal((await owner.get(`/inbox/${item.id}`)).data.task_id, null);
});

test("a breakdown is deterministic, nests the depths and links the inbox item", async () => {
  const client = await signedIn("decompose");
  const item = (await client.post("/inbox", { content: "Write the quarterly report" })).data;
  const made = await client.post("/tasks/decompose", { title: item.content, inbox_item_id: item.id, density: 2 });
  assert.equal(made.status, 200, made.text);
  const { task, ai_message: message } = made.data;
  assert.equal(task.inbox_item_id, item.id);
  assert.equal(task.density, 2);
  assert.deepEqual(
    task.steps.map((s) => s.order),
    task.steps.map((_, i) => i),
  );
  assert.deepEqual(
    task.steps.map((s) => s.min_density),
    [2, 0, 1, 0, 1, 2],
  );
  const mva = task.steps.find((s) => s.is_mva);
  assert.equal(task.mva_step_id, mva.id);
  assert.equal(mva.min_density, 0);
  assert.ok(mva.substeps.length > 0);
  assert.ok(task.steps.some((s) => s.ai_quick_actions?.[0]?.action === "ai_plan"));
  assert.match(message, /Write the quarterly report/);

  const linked = (await client.get(`/inbox/${item.id}`)).data;
  assert.deepEqual([linked.task_id, linked.category], [task.id, "task"]);

  // Breaking the same task down again at a smaller depth replaces its steps with that depth's subset.
  const again = (await client.post("/tasks/decompose", { task_id: task.id, title: task.title, density: 1 })).data.task;
  assert.equal(again.id, task.id);
  const titles = (t) => t.steps.map((s) => s.title);
  assert.deepEqual(
    titles(again),
    titles(task).filter((_, i) => task.steps[i].min_density <= 1),
  );
  const repeat = (await client.post("/tasks/decompose", { task_id: task.id, title: task.title, density: 1 })).data.task;
  assert.deepEqual(titles(repeat), titles(again));

  // A title that lists several things becomes those things.
  const listed = (await client.post("/tasks/decompose", { title: "wash car, buy bread and post letter", density: 0 })).data.task;
  assert.deepEqual(titles(listed), ["wash car", "post letter"]);

  for (const body of [{ title: "  " }, { title: "x", density: 3 }, { title: "x", context: 5 }, { title: "x", task_id: 7 }]) {
    assert.equal((await client.post("/tasks/decompose", body)).status, 422, JSON.stringify(body));
  }
});

test("an item leaves the list once its task is finished", async () => {
  const client = await signedIn("processed");
  const item = (await client.post("/inbox", { content: "renew passport" })).data;
  const { task } = (await client.post("/tasks/decompose", { title: item.content, inbox_item_id: item.id, density: 1 })).data;
  assert.equal((await client.get("/inbox")).data.unprocessed_count, 1);
  await client.post(`/tasks/${task.id}/complete`);
  const list = (await client.get("/inbox")).data;
  assert.deepEqual([list.items.length, list.unprocessed_count], [0, 0]);
  assert.equal((await client.get("/inbox?include_processed=true")).data.items.length, 1);
});
