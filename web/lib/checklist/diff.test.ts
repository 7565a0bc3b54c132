import { beforeAll, describe, expect, it, vi } from "vitest";
import { buildTreeMutationRequest } from "@/lib/checklist/diff";
import { renderDaySectionsText } from "@/lib/checklist/render";
import type { TreeMutation } from "@/lib/tasks/day-records";
import { count, pick, seededRandom, tableWalk } from "@/lib/checklist/test-random";

const EN = { today: "Today", tomorrow: "Tomorrow" };

type StepSpec = [id: string, title: string, done?: boolean, substeps?: StepSpec[]];
type TaskSpec = [id: string, title: string, done?: boolean, steps?: StepSpec[]];

const steps = (list: StepSpec[] = []): Array<{ id: string; title: string; is_completed: boolean; substeps: unknown[] }> =>
  list.map(([id, title, done = false, substeps]) => ({ id, title, is_completed: done, substeps: steps(substeps) }));
const tasks = (list: TaskSpec[]) =>
  list.map(([id, title, done = false, stepList]) => ({
    id,
    title,
    status: done ? "completed" : "active",
    completed_at: null,
    scheduled_at: null,
    steps: steps(stepList) as never,
  }));

function base(today: TaskSpec[], tomorrow: TaskSpec[] = []) {
  return renderDaySectionsText({ timezone: "UTC", today: tasks(today), tomorrow: tasks(tomorrow) }, EN);
}

// Operations as short readable rows.
function brief(op: TreeMutation): string {
  switch (op.type) {
    case "create_task":
      return `create_task ${op.client_temp_id} ${op.bucket} "${op.title}" ${op.is_completed ? "done" : "open"} ${op.scheduled_time ?? "-"}`;
    case "create_step":
      return `create_step ${op.client_temp_id} ${op.task_ref} ${op.parent_step_ref ?? "-"} "${op.title}" ${op.is_completed ? "done" : "open"}`;
    case "update_task":
      return `update_task ${op.task_ref} "${op.title}" ${op.is_completed ? "done" : "open"} ${op.scheduled_time ?? "-"}`;
    case "update_step":
      return `update_step ${op.step_ref} "${op.title}" ${op.is_completed ? "done" : "open"}`;
    case "move_step":
      return `move_step ${op.step_ref} ${op.task_ref} ${op.parent_step_ref ?? "-"}`;
    case "delete_task":
      return `delete_task ${op.task_ref}`;
    case "delete_step":
      return `delete_step ${op.step_ref}`;
    case "reorder_tasks":
      return `reorder_tasks ${op.bucket} ${op.task_refs.join(",")}`;
    case "reorder_steps":
      return `reorder_steps ${op.task_ref} ${op.parent_step_ref ?? "-"} ${op.step_refs.join(",")}`;
  }
}

const diff = (document: ReturnType<typeof base>, draft: string) => buildTreeMutationRequest(document, draft, EN, "snap-1", "UTC");

describe("tree diff", () => {
  it("sends the worked example in the fixed order", () => {
    const document = base([["T1", "A", false, [["S1", "S"]]]]);
    expect(document.text).toBe("Today\n[] A\n  [] S\n\nTomorrow");
    const result = diff(document, "Today\n[x] A\n  [] S\n  [] N\n\nTomorrow\n[] B");
    expect(result.request.base_snapshot_at).toBe("snap-1");
    expect(result.request.timezone).toBe("UTC");
    expect(result.request.operations).toEqual([
      { type: "create_step", client_temp_id: "tmp-step-1", task_ref: "T1", parent_step_ref: null, title: "N", is_completed: false },
      { type: "create_task", client_temp_id: "tmp-task-1", bucket: "tomorrow", title: "B", is_completed: false, scheduled_time: null },
      { type: "update_task", task_ref: "T1", title: "A", is_completed: true, scheduled_time: null },
      { type: "update_step", step_ref: "S1", title: "S", is_completed: false },
      { type: "reorder_tasks", bucket: "today", task_refs: ["T1"] },
      { type: "reorder_tasks", bucket: "tomorrow", task_refs: ["tmp-task-1"] },
      { type: "reorder_steps", task_ref: "T1", parent_step_ref: null, step_refs: ["S1", "tmp-step-1"] },
    ]);
    expect(result.isEmpty).toBe(false);
  });

  const twoTasks = () =>
    base(
      [
        [
          "T1",
          "Write report",
          false,
          [
            ["S1", "Outline", false, [["U1", "Headings"]]],
            ["S2", "Draft"],
          ],
        ],
        ["T2", "Call Anna", false, [["S3", "Find number"]]],
      ],
      [["T3", "Shop"]],
    );

  it.each([
    [
      "ticking one box updates every matched node and reorders every list",
      "Today\n[] Write report\n  [x] Outline\n    [] Headings\n  [] Draft\n[] Call Anna\n  [] Find number\n\nTomorrow\n[] Shop",
      [
        'update_task T1 "Write report" open -',
        'update_step S1 "Outline" done',
        'update_step U1 "Headings" open',
        'update_step S2 "Draft" open',
        'update_task T2 "Call Anna" open -',
        'update_step S3 "Find number" open',
        'update_task T3 "Shop" open -',
        "reorder_tasks today T1,T2",
        "reorder_tasks tomorrow T3",
        "reorder_steps T1 - S1,S2",
        "reorder_steps T1 S1 U1",
        "reorder_steps T2 - S3",
      ],
    ],
    [
      "deleting a task with its steps sends one delete",
      "Today\n[] Call Anna\n  [] Find number\n\nTomorrow\n[] Shop",
      [
        "delete_task T1",
        'update_task T2 "Call Anna" open -',
        'update_step S3 "Find number" open',
        'update_task T3 "Shop" open -',
        "reorder_tasks today T2",
        "reorder_tasks tomorrow T3",
        "reorder_steps T2 - S3",
      ],
    ],
    [
      "a task cut from today and pasted under tomorrow is moved, not recreated",
      "Today\n[] Write report\n  [] Outline\n    [] Headings\n  [] Draft\n\nTomorrow\n[] Shop\n[] call  ANNA\n  [] Find number",
      [
        'update_task T1 "Write report" open -',
        'update_step S1 "Outline" open',
        'update_step U1 "Headings" open',
        'update_step S2 "Draft" open',
        'update_task T3 "Shop" open -',
        'update_task T2 "call  ANNA" open -',
        'update_step S3 "Find number" open',
        "reorder_tasks today T1",
        "reorder_tasks tomorrow T3,T2",
        "reorder_steps T1 - S1,S2",
        "reorder_steps T1 S1 U1",
        "reorder_steps T2 - S3",
      ],
    ],
    [
      "a title overwritten in place keeps its id and its steps match by their own titles",
      "Today\n[] Write the summary\n  [] Draft\n  [] Outline\n    [] Headings\n[] Call Anna\n  [] Find number\n\nTomorrow\n[] Shop",
      [
        'update_task T1 "Write the summary" open -',
        'update_step S2 "Draft" open',
        'update_step S1 "Outline" open',
        'update_step U1 "Headings" open',
        'update_task T2 "Call Anna" open -',
        'update_step S3 "Find number" open',
        'update_task T3 "Shop" open -',
        "reorder_tasks today T1,T2",
        "reorder_tasks tomorrow T3",
        "reorder_steps T1 - S2,S1",
        "reorder_steps T1 S1 U1",
        "reorder_steps T2 - S3",
      ],
    ],
    [
      "a step dragged under another task is updated and moved; one under its own task is not moved",
      "Today\n[] Write report\n  [] Outline\n    [] Headings\n[] Call Anna\n  [] Find number\n  [] Draft\n\nTomorrow\n[] Shop",
      [
        'update_task T1 "Write report" open -',
        'update_step S1 "Outline" open',
        'update_step U1 "Headings" open',
        'update_task T2 "Call Anna" open -',
        'update_step S3 "Find number" open',
        'update_step S2 "Draft" open',
        "move_step S2 T2 -",
        'update_task T3 "Shop" open -',
        "reorder_tasks today T1,T2",
        "reorder_tasks tomorrow T3",
        "reorder_steps T1 - S1",
        "reorder_steps T1 S1 U1",
        "reorder_steps T2 - S3,S2",
      ],
    ],
    [
      "a substep dragged under another step is moved, and new nodes get references under old and new parents",
      "Today\n[] Write report\n  [] Outline\n  [] Draft\n    [] Headings\n    [] Fonts\n[] Call Anna\n  [] Find number\n[] New\n  [] First\n    [] Deeper\n\nTomorrow\n[] Shop",
      [
        'create_step tmp-step-1 T1 S2 "Fonts" open',
        'create_task tmp-task-1 today "New" open -',
        'create_step tmp-step-2 tmp-task-1 - "First" open',
        'create_step tmp-step-3 tmp-task-1 tmp-step-2 "Deeper" open',
        'update_task T1 "Write report" open -',
        'update_step S1 "Outline" open',
        'update_step S2 "Draft" open',
        'update_step U1 "Headings" open',
        "move_step U1 T1 S2",
        'update_task T2 "Call Anna" open -',
        'update_step S3 "Find number" open',
        'update_task T3 "Shop" open -',
        "reorder_tasks today T1,T2,tmp-task-1",
        "reorder_tasks tomorrow T3",
        "reorder_steps T1 - S1,S2",
        "reorder_steps T1 S2 U1,tmp-step-1",
        "reorder_steps T2 - S3",
        "reorder_steps tmp-task-1 - tmp-step-2",
        "reorder_steps tmp-task-1 tmp-step-2 tmp-step-3",
      ],
    ],
    [
      "a header merged into the line above leaves that section uncompared",
      "Today\n[x] Write report\n  [] Outline\n    [] Headings\n  [] Draft\n[] Call Anna\n  [] Find number[] ShopTomorrow",
      [
        'update_task T1 "Write report" done -',
        'update_step S1 "Outline" open',
        'update_step U1 "Headings" open',
        'update_step S2 "Draft" open',
        'update_task T2 "Call Anna" open -',
        'update_step S3 "Find number[] ShopTomorrow" open',
        "reorder_tasks today T1,T2",
        "reorder_steps T1 - S1,S2",
        "reorder_steps T1 S1 U1",
        "reorder_steps T2 - S3",
      ],
    ],
  ])("%s", (_name, draft, expected) => {
    expect(diff(twoTasks(), draft).request.operations.map(brief)).toEqual(expected);
  });

  it("sends an ambiguous move as a new subtree and both deletions", () => {
    const document = base([
      ["T1", "Gym", false, [["S1", "Shoes"]]],
      ["T2", "Gym", false, [["S2", "Shoes"]]],
      ["T3", "Read"],
    ]);
    const ops = diff(document, "Today\n[] Read\n\nTomorrow\n[] Gym\n  [] Shoes").request.operations.map(brief);
    expect(ops).toEqual([
      'create_task tmp-task-1 tomorrow "Gym" open -',
      'create_step tmp-step-1 tmp-task-1 - "Shoes" open',
      "delete_task T1",
      "delete_task T2",
      'update_task T3 "Read" open -',
      "reorder_tasks today T3",
      "reorder_tasks tomorrow tmp-task-1",
      "reorder_steps tmp-task-1 - tmp-step-1",
    ]);
  });

  it("keeps the later of two equal tasks when one is removed, as the table walk pairs from the end", () => {
    const document = base([
      ["T1", "Walk"],
      ["T2", "Walk"],
    ]);
    expect(diff(document, "Today\n[x] Walk\n\nTomorrow").request.operations.map(brief)).toEqual([
      "delete_task T1",
      'update_task T2 "Walk" done -',
      "reorder_tasks today T2",
    ]);
  });

  it("sends times and keeps titles that were written with an escaped @", () => {
    const document = base([["T1", "Call @3pm"]]);
    expect(document.lines[1].text).toBe("[] Call \\@3pm");
    expect(diff(document, "Today\n[] Call \\@3pm @09:15\n\nTomorrow\n[] Lunch @12:00").request.operations.map(brief)).toEqual([
      'create_task tmp-task-1 tomorrow "Lunch" open 12:00',
      'update_task T1 "Call @3pm" open 09:15',
      "reorder_tasks today T1",
      "reorder_tasks tomorrow tmp-task-1",
    ]);
  });

  it("sends nothing for an unchanged text, whatever its diagnostics, and reports them as line codes", () => {
    const document = base([["T1", ""]]);
    const unchanged = diff(document, document.text.replace(/\n/g, "\r\n"));
    expect(unchanged.isEmpty).toBe(true);
    expect(unchanged.request.operations).toEqual([]);
    expect(unchanged.validationErrors).toEqual(["line:2:empty-title"]);

    const edited = diff(document, "Today\n[] \n  [] @１０：００\n\nTomorrow");
    expect(edited.isEmpty).toBe(false);
    expect(edited.validationErrors).toEqual(["line:2:empty-title", "line:3:time-not-allowed"]);
  });

  it("sends nothing when only blank lines or spaces around the lines changed, and sends every other change", () => {
    const document = base([["T1", "Seed", false, [["S1", "Step"]]]], [["T2", "Later"]]);
    for (const draft of ["Today\n[] Seed\n\n  [] Step\n\n\nTomorrow\n[] Later", "Today\n\n[] Seed   \n  [] Step\nTomorrow\n\n[] Later\n"]) {
      expect(diff(document, draft).isEmpty, draft).toBe(true);
    }
    for (const draft of [
      "Today\n[] seed\n  [] Step\n\nTomorrow\n[] Later",
      "Today\n[x] Seed\n  [] Step\n\nTomorrow\n[] Later",
      "Today\n[] Seed @09:00\n  [] Step\n\nTomorrow\n[] Later",
      "Today\n[] Seed\n[] Step\n\nTomorrow\n[] Later",
      "Today\n[] Seed\n  [] Step\n\nTomorrow\n[] Later\n[] New",
      "Today\n[] Later\n\nTomorrow\n[] Seed\n  [] Step",
    ]) {
      expect(diff(document, draft).isEmpty, draft).toBe(false);
    }
  });

  it("marks every draft node with the base id it matched and the reference the operations use", () => {
    const result = diff(base([["T1", "A", false, [["S1", "S"]]]]), "Today\n[] A\n  [] S\n  [] N\n\nTomorrow");
    const [task] = result.draftTree.sections[0].nodes as unknown as Array<{
      matchedBaseId: string | null;
      resolvedRef: string;
      children: Array<{ matchedBaseId: string | null; resolvedRef: string }>;
    }>;
    expect([task.matchedBaseId, task.resolvedRef]).toEqual(["T1", "T1"]);
    expect(task.children.map((c) => [c.matchedBaseId, c.resolvedRef])).toEqual([
      ["S1", "S1"],
      [null, "tmp-step-1"],
    ]);
  });
});

describe("lines that lose their day", () => {
  const document = () =>
    base(
      [["T1", "A", false, [["S1", "S"]]]],
      [
        ["T2", "B", false, [["S2", "C"]]],
        ["T3", "D"],
      ],
    );
  const kept = (bucket: string) => [
    'update_task T1 "A" open -',
    'update_step S1 "S" open',
    'update_task T2 "B" open -',
    'update_step S2 "C" open',
    'update_task T3 "D" open -',
    `reorder_tasks ${bucket} T1,T2,T3`,
    "reorder_steps T1 - S1",
    "reorder_steps T2 - S2",
  ];

  it.each<[string, string, string[], string[] | null]>([
    [
      "a task typed above the first header is reported, not dropped in silence",
      "[] Early\nToday\n[] A\n  [] S\n\nTomorrow\n[] B\n  [] C\n[] D",
      ["line:1:outside-section"],
      null,
    ],
    ["a step above the first header is reported too", "  [] loose\nToday\n[] A\n  [] S\n\nTomorrow\n[] B\n  [] C\n[] D", ["line:1:outside-section"], null],
    ["deleting the Tomorrow header moves its tasks under Today, keeping them and their steps", "Today\n[] A\n  [] S\n[] B\n  [] C\n[] D", [], kept("today")],
    ["deleting the Today header moves its tasks under Tomorrow", "Tomorrow\n[] A\n  [] S\n[] B\n  [] C\n[] D", [], kept("tomorrow")],
    [
      "deleting the Tomorrow header and renaming a task of it renames that task, under Today",
      "Today\n[] A\n  [] S\n[] B renamed\n  [] C\n[] D",
      [],
      kept("today").map((op) => op.replace('"B"', '"B renamed"')),
    ],
    [
      "deleting the Tomorrow header together with a task of it leaves that task alone",
      "Today\n[] A\n  [] S\n[x] D",
      [],
      ['update_task T1 "A" open -', 'update_step S1 "S" open', 'update_task T3 "D" done -', "reorder_tasks today T1,T3", "reorder_steps T1 - S1"],
    ],
  ])("%s", (_, draft, errors, operations) => {
    const result = diff(document(), draft);
    expect(result.validationErrors).toEqual(errors);
    const ops = result.request.operations.map(brief);
    if (operations) expect(ops).toEqual(operations);
    // Nothing is ever created a second time or left behind as a copy.
    expect(ops.filter((op) => op.startsWith("create_") || op.startsWith("delete_"))).toEqual([]);
  });
});

describe("matching without the full table", () => {
  // The diff with the plain full-table walk in place of the fast one, to hold the fast one to.
  let withTable: typeof buildTreeMutationRequest;
  let tableWalks = 0;
  beforeAll(async () => {
    vi.resetModules();
    const counted: typeof tableWalk = (a, b) => (tableWalks++, tableWalk(a, b));
    vi.doMock("@/lib/checklist/common-subsequence", () => ({ commonSubsequencePairs: counted }));
    withTable = (await import("@/lib/checklist/diff")).buildTreeMutationRequest;
    vi.doUnmock("@/lib/checklist/common-subsequence");
  });

  // A snapshot of generated tasks with steps and substeps, titled from `titles`.
  const snapshot = (random: () => number, titles: readonly string[], tasks: [number, number]) => {
    let id = 0;
    const stepList = (depth: number): StepSpec[] =>
      Array.from({ length: count(random, depth === 0 ? 3 : 2) }, () => [`S${++id}`, pick(random, titles), random() < 0.3, depth === 0 ? stepList(1) : []]);
    const taskList = (max: number): TaskSpec[] =>
      Array.from({ length: count(random, max) }, () => [`T${++id}`, pick(random, titles), random() < 0.3, stepList(0)]);
    return base(taskList(tasks[0]), taskList(tasks[1]));
  };

  // An edit of a snapshot's text: lines dropped, doubled, renamed, ticked, and one moved.
  const edited = (random: () => number, text: string, titles: readonly string[]) => {
    const out: string[] = [];
    for (const line of text.split("\n")) {
      const roll = random();
      const header = line === "Today" || line === "Tomorrow";
      if (roll < 0.1 && !header) continue;
      if (roll < 0.15 && !header) out.push(line.replace(/\S+$/, pick(random, titles)));
      else if (roll < 0.2 && !header) out.push(line.replace("[]", "[x]"));
      else out.push(line);
      if (random() < 0.05 && !header) out.push(line);
    }
    if (random() < 0.3 && out.length > 3) {
      const [moved] = out.splice(1 + count(random, out.length - 2), 1);
      out.splice(1 + count(random, out.length - 2), 0, moved);
    }
    return out.join("\n");
  };

  // Generated snapshots and edits of their text: the operations must be the very ones the full-table
  // matching sends.
  it("sends the same operations as the full-table matching on 2,000 generated edits", () => {
    const random = seededRandom(23);
    const titles = ["Gym", "Read", "Call", "Shop", "Cook", "Walk"];
    tableWalks = 0;
    for (let round = 0; round < 2000; round++) {
      const document = snapshot(random, titles, [6, 6]);
      const draft = edited(random, document.text, titles);
      expect(diff(document, draft).request.operations).toEqual(withTable(document, draft, EN, "snap-1", "UTC").request.operations);
    }
    expect(tableWalks).toBeGreaterThan(1000);
  }, 60_000);

  // Lists of several thousand lines, where the walk spans many words of columns and many blocks of rows:
  // the request must be the same to the byte.
  it("sends byte-identical requests to the full-table matching on lists of several thousand lines", () => {
    const random = seededRandom(31);
    const titles = Array.from({ length: 400 }, (_, k) => `Task ${k}`);
    for (let round = 0; round < 4; round++) {
      const document = snapshot(random, titles, [3000, 1500]);
      expect(document.lines.length).toBeGreaterThan(4000);
      const draft = edited(random, document.text, titles);
      const fast = JSON.stringify(diff(document, draft).request);
      expect(fast).toBe(JSON.stringify(withTable(document, draft, EN, "snap-1", "UTC").request));
      expect(fast.length).toBeGreaterThan(10_000);
    }
  }, 120_000);
});
