// Costly work (a password hash) waits in one bounded queue that is shared fairly: each job is filed under
// a class (an account, a trusted client, "every address without an account", "every sign-up"), and the
// classes take turns, one job each, so a flood filed under one class never holds another class's job
// behind it. A class holds at most `perClass` waiting jobs and the queue at most `total`; past them a job
// is refused at once (503 with Retry-After) rather than left to wait. A job whose request was given up
// (its signal aborted: the client closed the connection) leaves the queue and is never run.
import { HttpError } from "./http.mjs";

export const BUSY_RETRY_AFTER_S = 2;

export function createFairQueue({ concurrency, perClass, total }) {
  // Class -> its waiting jobs; Map order is the turn order (a class served moves to the back).
  const classes = new Map();
  let waiting = 0;
  let running = 0;

  function unqueue(key, job) {
    const jobs = classes.get(key);
    const i = jobs ? jobs.indexOf(job) : -1;
    if (i < 0) return false;
    jobs.splice(i, 1);
    if (!jobs.length) classes.delete(key);
    waiting -= 1;
    return true;
  }

  function pump() {
    while (running < concurrency && classes.size) {
      const [key, jobs] = classes.entries().next().value;
      const job = jobs.shift();
      classes.delete(key);
      if (jobs.length) classes.set(key, jobs);
      waiting -= 1;
      job.start();
    }
  }

  return {
    // Runs `work()` once its class's turn comes (calling `started()` then); answers its result. Rejects
    // with the 503 when the class or the queue is full, and with the signal's reason when the request is
    // given up first.
    run(key, work, { signal, started } = {}) {
      if (signal?.aborted) return Promise.reject(signal.reason);
      const jobs = classes.get(key);
      if (waiting >= total || (jobs?.length ?? 0) >= perClass) {
        return Promise.reject(new HttpError(503, "service_busy", { retry_after: BUSY_RETRY_AFTER_S }, { "Retry-After": String(BUSY_RETRY_AFTER_S) }));
      }
      return new Promise((resolve, reject) => {
        const onAbort = () => unqueue(key, job) && reject(signal.reason);
        const job = {
          start() {
            signal?.removeEventListener("abort", onAbort);
            running += 1;
            started?.();
            Promise.resolve()
              .then(work)
              .then(resolve, reject)
              .finally(() => {
                running -= 1;
                pump();
              });
          },
        };
        signal?.addEventListener("abort", onAbort, { once: true });
        if (jobs) jobs.push(job);
        else classes.set(key, [job]);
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
