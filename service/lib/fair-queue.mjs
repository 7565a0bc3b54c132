// Costly work (a password hash) waits in one bounded queue that is shared fairly: each job is filed under
// a class (an account, a trusted client, "every address without an account", "every sign-up"), and the
// classes take turns, one job each, so a flood filed under one class never holds another class's job
// behind more than the jobs already at work. A class holds at most `perClass` waiting jobs and the queue
// at most `total`; past them a job is refused at once (503 with Retry-After) rather than left to wait. A
// job whose request was given up (its signal aborted: the client closed the connection) leaves the queue
// and is never run.
import { HttpError } from "./http.mjs";

export const BUSY_RETRY_AFTER_S = 2;

export function createFairQueue({ concurrency, perClass, total }) {
  // Class -> its waiting jobs, its jobs at work and the turn at which it last started one. The next job
  // is the first waiting one of the class served longest ago; a class not served while it has been known
  // (new, or back after it had nothing left) goes first, so a newcomer takes the next free place (after
  // the newcomers before it), never waiting for another job of a class already served. A class is
  // forgotten once it has nothing waiting or at work, so there are never more of them than jobs.
  const classes = new Map();
  let turn = 0;
  let waiting = 0;
  let running = 0;

  function forgetIdle(key, held) {
    if (!held.jobs.length && !held.running) classes.delete(key);
  }

  function unqueue(key, held, job) {
    const i = held.jobs.indexOf(job);
    if (i < 0) return false;
    held.jobs.splice(i, 1);
    waiting -= 1;
    forgetIdle(key, held);
    return true;
  }

  function pump() {
    while (running < concurrency && waiting) {
      let next = null;
      // Map order breaks ties: among the classes not served yet, the one that came first.
      for (const held of classes.values()) if (held.jobs.length && (!next || held.served < next.served)) next = held;
      next.served = ++turn;
      waiting -= 1;
      next.jobs.shift().start();
    }
  }

  return {
    // Runs `work()` once its class's turn comes (calling `started()` then); answers its result. Rejects
    // with the 503 when the class or the queue is full, and with the signal's reason when the request is
    // given up first.
    run(key, work, { signal, started } = {}) {
      if (signal?.aborted) return Promise.reject(signal.reason);
      if (waiting >= total || (classes.get(key)?.jobs.length ?? 0) >= perClass) {
        return Promise.reject(new HttpError(503, "service_busy", { retry_after: BUSY_RETRY_AFTER_S }, { "Retry-After": String(BUSY_RETRY_AFTER_S) }));
      }
      let held = classes.get(key);
      if (!held) classes.set(key, (held = { jobs: [], running: 0, served: 0 }));
      return new Promise((resolve, reject) => {
        const onAbort = () => unqueue(key, held, job) && reject(signal.reason);
        const job = {
          start() {
            signal?.removeEventListener("abort", onAbort);
            running += 1;
            held.running += 1;
            started?.();
            Promise.resolve()
              .then(work)
              .then(resolve, reject)
              .finally(() => {
                running -= 1;
                held.running -= 1;
                forgetIdle(key, held);
                pump();
              });
          },
        };
        signal?.addEventListener("abort", onAbort, { once: true });
        held.jobs.push(job);
        waiting += 1;
        pump();
      });
    },
    get waiting() {
      return waiting;
    },
    get running() {
      return running;
    },
  };
}
