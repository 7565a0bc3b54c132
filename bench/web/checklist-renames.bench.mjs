// Tree diff of a checklist whose every task was renamed (10,000 and 20,000 tasks), and of one whose every
// other task was renamed and which was typed in reverse order (the matching then has real work at every
// level). Each case runs in a child process of its own, so that the peak memory it prints (the rise of
// the resident set over the inputs, and the heap's high mark) belongs to that diff alone.
// Goal: 20,000 renamed tasks in under 200 ms and 100 MB.
// Run: node bench/web/checklist-renames.bench.mjs   (needs web/node_modules)
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";
import v8 from "node:v8";
import { loadChecklist } from "./load-checklist.mjs";

const here = fileURLToPath(import.meta.url);
const LABELS = { today: "Today", tomorrow: "Tomorrow" };

function inputs(renderDaySectionsText, tasks, kind) {
  const today = Array.from({ length: tasks }, (_, t) => ({
    id: `t${t}`,
    title: `Task ${t}`,
    status: "active",
    completed_at: null,
    scheduled_at: null,
    steps: [],
  }));
  const document = renderDaySectionsText({ timezone: "UTC", server_snapshot_at: "s", today, tomorrow: [] }, LABELS);
  const lines = document.text.split("\n");
  const header = lines.shift();
  const tail = lines.splice(tasks);
  let body = lines;
  if (kind === "all") body = body.map((line) => `${line} renamed`);
  else body = body.map((line, i) => (i % 2 ? `${line} renamed` : line)).reverse();
  return { document, draft: [header, ...body, ...tail].join("\n") };
}

async function child(tasks, kind) {
  const { renderDaySectionsText, buildTreeMutationRequest } = await loadChecklist();
  const { document, draft } = inputs(renderDaySectionsText, tasks, kind);
  // Warm-up on the same input, so that the timed runs see optimised code.
  for (let round = 0; round < 2; round++) buildTreeMutationRequest(document, draft, LABELS, "s", "UTC");
  globalThis.gc();
  const heapBefore = v8.getHeapStatistics().used_heap_size;
  const rssBefore = process.memoryUsage().rss;
  const result = buildTreeMutationRequest(document, draft, LABELS, "s", "UTC");
  // Taken before any collection, so it counts the garbage the diff left as well.
  const heapPeak = v8.getHeapStatistics().used_heap_size;
  const rssPeakRise = process.resourceUsage().maxRSS * 1024 - rssBefore;
  // The median of five runs; CPU time as well, since on a busy machine the wall clock also counts the
  // time spent waiting for a core.
  const runs = [];
  for (let round = 0; round < 5; round++) {
    const cpuStart = process.cpuUsage();
    const started = process.hrtime.bigint();
    buildTreeMutationRequest(document, draft, LABELS, "s", "UTC");
    const cpu = process.cpuUsage(cpuStart);
    runs.push({ ms: Number(process.hrtime.bigint() - started) / 1e6, cpuMs: (cpu.user + cpu.system) / 1000 });
  }
  const median = (key) => runs.map((r) => r[key]).sort((a, b) => a - b)[2];
  const ms = median("ms");
  const cpuMs = median("cpuMs");
  const creates = result.request.operations.filter((op) => op.type === "create_task").length;
  process.stdout.write(
    JSON.stringify({
      tasks,
      kind,
      ms,
      cpuMs,
      heapRiseMb: (heapPeak - heapBefore) / 2 ** 20,
      rssRiseMb: Math.max(0, rssPeakRise) / 2 ** 20,
      operations: result.request.operations.length,
      creates,
    }),
  );
}

if (process.argv[2] === "--child") {
  await child(Number(process.argv[3]), process.argv[4]);
} else {
  for (const kind of ["all", "every-other-reversed"]) {
    for (const tasks of [10000, 20000]) {
      const line = execFileSync(process.execPath, ["--expose-gc", here, "--child", String(tasks), kind], { encoding: "utf8" });
      const r = JSON.parse(line);
      console.log(
        `${kind.padEnd(21)} ${String(r.tasks).padStart(6)} tasks: ${r.ms.toFixed(1).padStart(7)} ms (cpu ${r.cpuMs.toFixed(1)} ms), heap +${r.heapRiseMb.toFixed(1)} MB, ` +
          `resident peak +${r.rssRiseMb.toFixed(1)} MB  (${r.operations} operations, ${r.creates} tasks created)`,
      );
    }
  }
}
