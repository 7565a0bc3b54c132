// The hash queue on its own, with jobs whose end each case decides: which job starts when, who is refused
// at once, and what a client that leaves does to its job.
import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { createFairQueue } from "../lib/fair-queue.mjs";
import { HttpError } from "../lib/http.mjs";

// A queue whose jobs are named: `add(name, key)` files a job whose work waits until `end(name)`;
// `starts` lists the names in the order their work began; `outcome(name)` is how its answer settled
// ("done", "busy 2" for the 503 and its Retry-After, "gone" for the signal's reason, or "waiting").
function queueOf(options) {
  const queue = createFairQueue(options);
  const starts = [];
  const jobs = new Map();
  const gone = new Error("the client left");
  const settled = () => new Promise((resolve) => setImmediate(resolve));
  return {
    queue,
    starts,
    gone,
    add(name, key, { signal, failing = false } = {}) {
      const job = { outcome: "waiting", started: false };
      job.work = new Promise((resolve, reject) => (job.end = () => (failing ? reject(new Error(`${name} failed`)) : resolve(name))));
      jobs.set(name, job);
      queue
        .run(
          key,
          () => {
            starts.push(name);
            return job.work;
          },
          { signal, started: () => (job.started = true) },
        )
        .then(
          (value) => (job.outcome = value === name ? "done" : `answered ${value}`),
          (error) => (job.outcome = error instanceof HttpError ? `busy ${error.headers["Retry-After"]}` : error === gone ? "gone" : error.message),
        );
      return settled();
    },
    end(name) {
      jobs.get(name).end();
      return settled();
    },
    outcome: (name) => jobs.get(name).outcome,
    started: (name) => jobs.get(name).started,
    leave(controller) {
      controller.abort(gone);
      return settled();
    },
  };
}

// Each case files and ends jobs on a queue of the given sizes and checks what it sees on the way.
const CASES = [
  {
    name: "a class's first job starts right after the running one, ahead of the jobs another class queued before it",
    sizes: { concurrency: 1, perClass: 10, total: 10 },
    async run(q) {
      for (const name of ["a1", "a2", "a3"]) await q.add(name, "A");
      await q.add("b1", "B");
      await q.add("b2", "B");
      await q.add("c1", "C");
      assert.deepEqual(q.starts, ["a1"]);
      await q.end("a1");
      assert.deepEqual(q.starts, ["a1", "b1"]);
      for (const name of ["b1", "c1", "a2", "b2", "a3"]) await q.end(name);
      // Turns go round the classes, one job each.
      assert.deepEqual(q.starts, ["a1", "b1", "c1", "a2", "b2", "a3"]);
    },
  },
  {
    name: "with two at once, a newcomer class takes the first place to free up",
    sizes: { concurrency: 2, perClass: 10, total: 10 },
    async run(q) {
      for (const name of ["a1", "a2", "a3", "a4"]) await q.add(name, "A");
      await q.add("b1", "B");
      assert.deepEqual(q.starts, ["a1", "a2"]);
      await q.end("a2");
      assert.deepEqual(q.starts, ["a1", "a2", "b1"]);
      assert.equal(q.queue.running, 2);
    },
  },
  {
    name: "a class past its waiting jobs is refused at once, while another class still gets in",
    sizes: { concurrency: 1, perClass: 2, total: 10 },
    async run(q) {
      // The running job is not among the waiting ones.
      for (const name of ["a1", "a2", "a3", "a4"]) await q.add(name, "A");
      await q.add("b1", "B");
      assert.deepEqual(["a2", "a3", "a4", "b1"].map(q.outcome), ["waiting", "waiting", "busy 2", "waiting"]);
      // Its turn comes before the jobs A had queued, and A has room again once one of them starts.
      await q.end("a1");
      assert.deepEqual(q.starts, ["a1", "b1"]);
      await q.end("b1");
      await q.add("a5", "A");
      assert.equal(q.outcome("a5"), "waiting");
      for (const name of ["a2", "a3", "a5"]) await q.end(name);
      assert.deepEqual(q.starts, ["a1", "b1", "a2", "a3", "a5"]);
    },
  },
  {
    name: "the queue as a whole holds no more than its total, whatever the classes",
    sizes: { concurrency: 1, perClass: 10, total: 3 },
    async run(q) {
      for (const [name, key] of [
        ["a1", "A"],
        ["a2", "A"],
        ["b1", "B"],
        ["c1", "C"],
        ["d1", "D"],
        ["a3", "A"],
      ])
        await q.add(name, key);
      assert.deepEqual(["a2", "b1", "c1", "d1", "a3"].map(q.outcome), ["waiting", "waiting", "waiting", "busy 2", "busy 2"]);
      assert.equal(q.queue.waiting, 3);
      await q.end("a1");
      await q.add("d2", "D");
      assert.equal(q.outcome("d2"), "waiting");
      // A, served already, waits for the classes that have not been.
      for (const name of ["b1", "c1", "d2", "a2"]) await q.end(name);
      assert.deepEqual(q.starts, ["a1", "b1", "c1", "d2", "a2"]);
    },
  },
  {
    name: "a job given up while it waits never runs, and its place is free for the next",
    sizes: { concurrency: 1, perClass: 1, total: 10 },
    async run(q) {
      const left = new AbortController();
      await q.add("a1", "A");
      await q.add("a2", "A", { signal: left.signal });
      await q.add("b1", "B");
      await q.leave(left);
      assert.equal(q.outcome("a2"), "gone");
      assert.equal(q.queue.waiting, 1);
      // A's one waiting place is free again.
      await q.add("a3", "A");
      assert.equal(q.outcome("a3"), "waiting");
      // Given up before it was filed: refused without a place.
      const before = new AbortController();
      before.abort(q.gone);
      await q.add("a4", "A", { signal: before.signal });
      assert.equal(q.outcome("a4"), "gone");
      for (const name of ["a1", "b1", "a3"]) await q.end(name);
      assert.deepEqual(q.starts, ["a1", "b1", "a3"]);
      assert.equal(q.started("a2"), false);
      assert.deepEqual([q.queue.waiting, q.queue.running], [0, 0]);
    },
  },
  {
    name: "a job whose client leaves while it runs is told it started, keeps its place until its work ends, and answers",
    sizes: { concurrency: 1, perClass: 10, total: 10 },
    async run(q) {
      const left = new AbortController();
      await q.add("a1", "A", { signal: left.signal });
      await q.add("b1", "B");
      assert.equal(q.started("a1"), true);
      await q.leave(left);
      // The work goes on (the hash is spent either way), and the next job waits for it.
      assert.deepEqual([q.outcome("a1"), q.queue.running, q.starts], ["waiting", 1, ["a1"]]);
      await q.end("a1");
      assert.deepEqual([q.outcome("a1"), q.starts], ["done", ["a1", "b1"]]);
    },
  },
  {
    name: "a job that fails answers its error and frees its place",
    sizes: { concurrency: 1, perClass: 10, total: 10 },
    async run(q) {
      await q.add("a1", "A", { failing: true });
      await q.add("b1", "B");
      await q.end("a1");
      assert.deepEqual([q.outcome("a1"), q.starts], ["a1 failed", ["a1", "b1"]]);
      await q.end("b1");
      assert.deepEqual([q.outcome("b1"), q.queue.running], ["done", 0]);
    },
  },
];

describe("fair queue", () => {
  for (const { name, sizes, run } of CASES) it(name, () => run(queueOf(sizes)));
});
