import { describe, expect, it } from "vitest";
import {
  aiIndicatorFor,
  buildFocusHref,
  buildStarterPrompt,
  getTaskFocusPreview,
  mergeDayView,
  resolveTaskView,
  starterTaskCount,
} from "@/components/today/today-rules";
import type { DayTasksView } from "@/lib/tasks/day-records";
import type { TimelineTask } from "@/lib/tasks/records";

const row = (id: string, over: Partial<TimelineTask> = {}): TimelineTask =>
  ({
    id,
    title: `Task ${id}`,
    status: "scheduled",
    is_completed: false,
    scheduled_at: null,
    time_label: "",
    estimated_minutes: null,
    must_do_today: false,
    progress_percentage: null,
    total_steps: 0,
    completed_steps: 0,
    ai_running: false,
    ai_status_label: null,
    mva_step_id: null,
    mva_title: null,
    mva_description: null,
    mva_estimated_minutes: null,
    focus_step_id: null,
    focus_step_title: null,
    focus_step_description: null,
    focus_step_estimated_minutes: null,
    next_step: { id: "s1", title: "Step", ai_running: false, ai_quick_actions: [{ label: "Go", action: "timer", params: { m: 5 } }] },
    is_draft: false,
    inbox_item_id: null,
    ...over,
  }) as TimelineTask;

describe("silent reloads of a day list", () => {
  it("keep each unchanged task object and replace changed ones, the next step's actions included", () => {
    const before: DayTasksView = { date: "d", total: 3, tasks: [row("a"), row("b"), row("c")], current_mva: row("a") };
    const next: DayTasksView = {
      date: "d",
      total: 3,
      tasks: [
        row("a", { must_do_today: undefined as unknown as boolean, focus_step_title: undefined as unknown as null }),
        row("b", { title: "Renamed" }),
        row("c", { next_step: { id: "s1", title: "Step", ai_running: false, ai_quick_actions: [{ label: "Go", action: "timer", params: { m: 6 } }] } }),
      ],
      current_mva: row("a"),
    };
    const merged = mergeDayView(before, next);
    expect(merged.tasks[0]).toBe(before.tasks[0]);
    expect(merged.tasks[1]).toBe(next.tasks[1]);
    expect(merged.tasks[2]).toBe(next.tasks[2]);
    expect(merged.current_mva).toBe(before.current_mva);
  });
});

describe("the page's view and prompt", () => {
  it.each([
    ["text", "starter", "text"],
    ["timeline", "text", "timeline"],
    ["bogus", "text", "text"],
    [null, "default", "timeline"],
    [null, null, "timeline"],
  ] as const)("taskView %s with preference %s opens %s", (param, preference, view) => {
    expect(resolveTaskView(param, preference)).toBe(view);
  });

  it("counts today's tasks from the service's total first and picks the opening and third step by it", () => {
    expect(starterTaskCount({ date: "d", total: 2, tasks: [row("a"), row("b"), row("c")] })).toBe(2);
    expect(starterTaskCount({ date: "d", tasks: [row("a")] } as unknown as DayTasksView)).toBe(1);
    const t = (key: string) => (key === "intro" ? "" : `<${key}>`);
    expect(buildStarterPrompt(t, 2, "  laundry\\n ").split("\n")).toEqual([
      "<opening.some>",
      "laundry\\n",
      "<instructionsTitle>",
      "<step1>",
      "<step2>",
      "<step3WithExisting>",
      "<step4>",
      "<step5>",
    ]);
    expect(buildStarterPrompt(t, 0, "x")).toContain("<opening.none>\nx\n");
    expect(buildStarterPrompt(t, 3, "x")).toMatch(/^<opening\.many>/);
    expect(buildStarterPrompt(t, 0, "x")).toContain("<step3WithoutExisting>");
  });
});

describe("the AI work indicator", () => {
  const ids = new Set(["t1"]);
  const now = Date.parse("2026-03-01T12:00:00Z");
  it.each([
    [
      "work on a task of the page",
      { current_work: { task_id: "t1", task_title: "T", step_title: "S" }, recent_completed_work: null },
      { kind: "working", item: "S" },
    ],
    ["work on another day's task", { current_work: { task_id: "t9", task_title: "T", step_title: "S" }, recent_completed_work: null }, null],
    [
      "work finished 30 minutes ago",
      { current_work: null, recent_completed_work: { task_id: "t1", step_title: "S", completed_at: "2026-03-01T11:30:00Z" } },
      { kind: "finished", item: "S" },
    ],
    [
      "work finished 31 minutes ago",
      { current_work: null, recent_completed_work: { task_id: "t1", step_title: "S", completed_at: "2026-03-01T11:29:00Z" } },
      null,
    ],
    ["an unreadable finishing time", { current_work: null, recent_completed_work: { task_id: "t1", step_title: "S", completed_at: "later" } }, null],
  ])("%s", (_name, status, expected) => {
    expect(aiIndicatorFor(status, ids, now)).toEqual(expected);
  });
});

it("builds the focus link with the task, the step and the preview", () => {
  expect(buildFocusHref("t 1", "s1", { source: "today-task", taskTitle: "Write", stepTitle: "", estimatedMinutes: 0 })).toBe(
    "/focus?task=t+1&step=s1&entry=today-task&taskTitle=Write",
  );
  expect(buildFocusHref("t", "s", { estimatedMinutes: 15 })).toBe("/focus?task=t&step=s&estimatedMinutes=15");
});

it.each([
  ["the focus step first", { focus_step_title: "Focus", mva_title: "Mva", focus_step_estimated_minutes: 10, mva_estimated_minutes: 20 }, ["Focus", 10]],
  ["then the next step", { mva_title: "Mva", mva_estimated_minutes: 20 }, ["Step", 20]],
  ["then the smallest step", { next_step: null, mva_title: "Mva" }, ["Mva", null]],
  ["then the task itself", { next_step: null }, ["Task t", null]],
] as Array<[string, Partial<TimelineTask>, [string, number | null]]>)("the focus preview takes %s", (_name, over, [stepTitle, estimatedMinutes]) => {
  expect(getTaskFocusPreview(row("t", over))).toEqual({ taskTitle: "Task t", stepTitle, estimatedMinutes });
});
