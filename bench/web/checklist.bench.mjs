// Parse plus tree diff of checklists of 100, 1,000 and 10,000 lines; prints the cost per line at each size
// and the growth from the smallest size (1.00 means exactly linear).
// Run: node bench/web/checklist.bench.mjs   (needs web/node_modules)
import { loadChecklist } from "./load-checklist.mjs";

const { renderDaySectionsText, buildTreeMutationRequest } = await loadChecklist();

const LABELS = { today: "Today", tomorrow: "Tomorrow" };

// A day snapshot of about `lines` lines: tasks with two steps, every other step with a substep.
function snapshot(lines) {
  const list = (bucket, count) =>
    Array.from({ length: count }, (_, t) => ({
      id: `${bucket}-t${t}`,
      title: `Task ${bucket} ${t % 50}`,
      status: "active",
      completed_at: null,
      scheduled_at: null,
      steps: Array.from({ length: 2 }, (_, s) => ({
        id: `${bucket}-t${t}-s${s}`,
        title: `Step ${s}`,
        is_completed: false,
        substeps: s === 0 ? [{ id: `${bucket}-t${t}-s${s}-u`, title: "Detail", is_completed: false, substeps: [] }] : [],
      })),
    }));
  const tasks = Math.max(1, Math.round(lines / 8));
  return { timezone: "UTC", server_snapshot_at: "s", today: list("a", tasks), tomorrow: list("b", tasks) };
}

// The kind of edit a save carries: a few boxes ticked, a line retitled, a task moved, lines added and removed.
function edit(text) {
  const lines = text.split("\n");
  const every = Math.max(1, Math.floor(lines.length / 10));
  for (let i = 2; i < lines.length; i += every) {
    if (lines[i].startsWith("[] ")) lines[i] = lines[i].replace("[] ", "[x] ");
  }
  lines[3] = `${lines[3]} edited`;
  lines.splice(Math.floor(lines.length / 3), 0, "  [] added step");
  lines.splice(Math.floor(lines.length / 2), 1);
  return lines.join("\n");
}

function measure(size) {
  const document = renderDaySectionsText(snapshot(size), LABELS);
  const draft = edit(document.text);
  const lineCount = draft.split("\n").length;
  let rounds = 0;
  let operations = 0;
  const started = process.hrtime.bigint();
  const cpuStart = process.cpuUsage();
  let elapsed = 0n;
  // At least 0.5 s and 5 rounds per size.
  while (rounds < 5 || elapsed < 500_000_000n) {
    operations = buildTreeMutationRequest(document, draft, LABELS, "s", "UTC").request.operations.length;
    rounds++;
    elapsed = process.hrtime.bigint() - started;
  }
  const perLineNs = Number(elapsed) / rounds / lineCount;
  // CPU time as well: on a busy machine the wall clock also counts the time spent waiting for a core.
  const cpu = process.cpuUsage(cpuStart);
  const cpuMsPerSave = (cpu.user + cpu.system) / 1000 / rounds;
  return { size, lineCount, rounds, operations, perLineNs, cpuMsPerSave };
}

for (const size of [100, 1000]) measure(size); // warm-up
const results = [100, 1000, 10000].map(measure);
const first = results[0].perLineNs;
for (const r of results) {
  console.log(
    `${String(r.lineCount).padStart(6)} lines: ${(r.perLineNs / 1000).toFixed(2).padStart(7)} µs/line` +
      `  ${((r.perLineNs * r.lineCount) / 1e6).toFixed(1).padStart(7)} ms/save (cpu ${r.cpuMsPerSave.toFixed(1)} ms)` +
      `  (${r.rounds} rounds, ${r.operations} operations)  growth x${(r.perLineNs / first).toFixed(2)}`,
  );
}
