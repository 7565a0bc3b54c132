// Loaded into the daemon by the health benchmark (node --import): measures the delay of the daemon's
// event loop, and on each SIGUSR2 appends the figures since the last one to $LARKSPAN_BENCH_ELD_FILE
// as a JSON line ({ max, p99, p50 } in milliseconds) and starts over. What the daemon starts does not
// inherit it.
import fs from "node:fs";
import { monitorEventLoopDelay } from "node:perf_hooks";
import { isMainThread } from "node:worker_threads";

const file = process.env.LARKSPAN_BENCH_ELD_FILE;
delete process.env.LARKSPAN_BENCH_ELD_FILE;
delete process.env.NODE_OPTIONS;
if (isMainThread && file) {
  const delay = monitorEventLoopDelay({ resolution: 5 });
  delay.enable();
  const ms = (ns) => Number((ns / 1e6).toFixed(2));
  process.on("SIGUSR2", () => {
    fs.appendFileSync(file, `${JSON.stringify({ max: ms(delay.max), p99: ms(delay.percentile(99)), p50: ms(delay.percentile(50)) })}\n`);
    delay.reset();
  });
}
