import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Client, startService, uniqueEmail } from "./helpers.mjs";

let service;
before(async () => (service = await startService()));
after(() => service.stop());

test("a reorder's writes give the same order whatever order they arrive in, and deleting keeps orders gapless", async () => {
  const client = new Client(service);
  await client.register(uniqueEmail("steps"));
  const task = (await client.post("/tasks", { title: "Seven steps", density: 2 })).data;
  for (const title of ["A", "B", "C", "D", "E", "F", "G"]) await client.post(`/tasks/${task.id}/steps`, { title });
  const ids = async () => (await client.get(`/tasks/${task.id}`)).data.steps.map((s) => s.title);
  const byTitle = Object.fromEntries((await client.get(`/tasks/${task.id}`)).data.steps.map((s) => [s.title, s.id]));

  // G moves to position 1; B to F shift down one.
  const moves = [
    ["G", 1],
    ["B", 2],
    ["C", 3],
    ["D", 4],
    ["E", 5],
    ["F", 6],
  ];
  const expected = ["A", "G", "B", "C", "D", "E", "F"];
  for (const sequence of [moves, [...moves].reverse(), [moves[3], moves[0], moves[5], moves[1], moves[4], moves[2]]]) {
    for (const [title, order] of [
      ["A", 0],
      ["B", 1],
      ["C", 2],
      ["D", 3],
      ["E", 4],
      ["F", 5],
      ["G", 6],
    ]) {
      await client.patch(`/tasks/${task.id}/steps/${byTitle[title]}`, { order });
    }
    assert.deepEqual(await ids(), ["A", "B", "C", "D", "E", "F", "G"]);
    for (const [title, order] of sequence) assert.equal((await client.patch(`/tasks/${task.id}/steps/${byTitle[title]}`, { order })).status, 204);
    assert.deepEqual(await ids(), expected);
  }
  await Promise.all(moves.map(([title, order]) => client.patch(`/tasks/${task.id}/steps/${byTitle[title]}`, { order })));
  assert.deepEqual(await ids(), expected);

  await client.delete(`/tasks/${task.id}/steps/${byTitle.G}`);
  await client.delete(`/tasks/${task.id}/steps/${byTitle.C}`);
  // With the gaps closed, moving E before D by absolute positions lands where the orders said.
  await client.patch(`/tasks/${task.id}/steps/${byTitle.E}`, { order: 2 });
  await client.patch(`/tasks/${task.id}/steps/${byTitle.D}`, { order: 3 });
  assert.deepEqual(await ids(), ["A", "B", "E", "D", "F"]);

  const other = new Client(service);
  await other.register(uniqueEmail("steps-other"));
  assert.equal((await other.patch(`/tasks/${task.id}/steps/${byTitle.A}`, { order: 3 })).status, 404);
  assert.equal((await client.patch(`/tasks/${task.id}/steps/${byTitle.A}`, { order: -1 })).status, 422);
});
