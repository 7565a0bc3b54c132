// Large file reads and writes, and the parsing of large requests, run on a worker thread: done on the
// event loop, a 50 MB read keeps GET /health silent for seconds, and the program then takes the daemon
// for dead and starts another. One worker, started on first use; its jobs run one after another.
import { Worker } from "node:worker_threads";

let worker = null;
let nextId = 1;
const pending = new Map();

function failAll(error) {
  for (const { reject } of pending.values()) reject(error);
  pending.clear();
}

function ensureWorker() {
  if (worker) return worker;
  const started = new Worker(new URL("./offload-worker.mjs", import.meta.url));
  started.on("message", ({ id, ok, value, message }) => {
    const job = pending.get(id);
    if (!job) return;
    pending.delete(id);
    if (pending.size === 0) started.unref();
    if (ok) job.resolve(value);
    else job.reject(new Error(message));
  });
  const lost = (error) => {
    if (worker === started) worker = null;
    failAll(error instanceof Error ? error : new Error(`file worker ended (${error})`));
  };
  started.on("error", lost);
  started.on("exit", lost);
  worker = started;
  return worker;
}

// Sends `op` with `args` to the worker without waiting for it (in order with the jobs around it).
export function offloadOnly(op, args) {
  ensureWorker().postMessage({ id: null, op, args });
}

// Runs `op` (see offload-worker.mjs) with `args`; `transfer` lists buffers handed over rather than copied.
export function offload(op, args, transfer = []) {
  return new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    const thread = ensureWorker();
    thread.ref(); // the daemon waits for a job it started
    thread.postMessage({ id, op, args }, transfer);
  });
}
