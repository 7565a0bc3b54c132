// Loaded into the daemon by the health benchmark (node --import): measures the delay of the daemon's
// event loop, and on each SIGUSR2 appends the figures since the last one to $LARKSPAN_BENCH_ELD_FILE
// as a JSON line and starts over: { max, p99, p50 } in milliseconds, and two stalls seen by a 5 ms
// timer, split by the main thread's scheduler counters (/proc/self/task/<pid>/schedstat) into the time
// it ran, waited for a CPU, and was blocked (in a system call or a page fault): the longest one
// (`worst`), and the one in which the thread ran longest (`busiest`, the daemon's own work holding the
// loop), so that what the daemon did is told apart from what a busy machine did to it. What the
// daemon starts does not inherit it.
import fs from "node:fs";
import { monitorEventLoopDelay, performance } from "node:perf_hooks";
import { isMainThread } from "node:worker_threads";

const file = process.env.LARKSPAN_BENCH_ELD_FILE;
delete process.env.LARKSPAN_BENCH_ELD_FILE;
delete process.env.NODE_OPTIONS;
if (isMainThread && file) {
  const delay = monitorEventLoopDelay({ resolution: 5 });
  delay.enable();
  const ms = (ns) => Number((ns / 1e6).toFixed(2));
  // [ns on a CPU, ns waiting for one]
  const sched = () => {
    try {
      return fs.readFileSync(`/proc/self/task/${process.pid}/schedstat`, "utf8").split(" ").slice(0, 2).map(Number);
    } catch {
      return [0, 0];
    }
  };
  let last = { at: performance.now(), sched: sched() };
  let worst = null;
  let busiest = null;
  setInterval(() => {
    const now = { at: performance.now(), sched: sched() };
    const stall = now.at - last.at;
    const ran = ms(now.sched[0] - last.sched[0]);
    const waited = ms(now.sched[1] - last.sched[1]);
    const seen = { ms: Number(stall.toFixed(2)), ran, waited, blocked: Number(Math.max(0, stall - ran - waited).toFixed(2)) };
    if (!worst || seen.ms > worst.ms) worst = seen;
    if (!busiest || seen.ran > busiest.ran) busiest = seen;
    last = now;
  }, 5).unref();
  process.on("SIGUSR2", () => {
    fs.appendFileSync(file, `${JSON.stringify({ max: ms(delay.max), p99: ms(delay.percentile(99)), p50: ms(delay.percentile(50)), worst, busiest })}\n`);
    delay.reset();
    worst = null;
    busiest = null;
  });
}
