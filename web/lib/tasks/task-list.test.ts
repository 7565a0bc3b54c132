import { describe, expect, it } from "vitest";
import type { Task, TaskStep } from "@/lib/tasks/records";
import { sortTaskList, toTimelineTask, type TimelineLabels } from "@/lib/tasks/task-list";

const labels: TimelineLabels = {
  completedAt: (d) => `Completed on ${d}`,
  waitingDecompose: "Needs breakdown",
  deferred: "Handle later",
  archived: "Archived",
  readyAnytime: "Ready anytime",
  aiRunning: "AI is working",
  formatDateTime: (iso) => `<${iso}>`,
};
const NOW = Date.parse("2024-05-01T12:00:00Z");
const step = (id: string, done = false, over: Partial<TaskStep> = {}) =>
  ({
    id,
    title: id,
    description: null,
    is_completed: done,
    is_mva: false,
    estimated_minutes: null,
    min_density: 0,
    order: 0,
    substeps: [],
    ai_quick_actions: null,
    ai_running: false,
    ...over,
  }) as TaskStep;
const task = (over: Partial<Task>) =>
  ({
    id: "t",
    title: "T",
    status: "active",
    scheduled_at: null,
    completed_at: null,
    steps: [],
    mva_step_id: null,
    updated_at: "2024-01-01T00:00:00Z",
    ...over,
  }) as Task;

describe("timeline entry of the task list", () => {
  it.each([
    ["active, an hour ago, one open step", { status: "active", scheduled_at: "2024-05-01T11:00:00Z", steps: [step("a")] }, "overdue", "<2024-05-01T11:00:00Z>"],
    ["active, in an hour", { status: "active", scheduled_at: "2024-05-01T13:00:00Z", steps: [step("a")] }, "scheduled", "<2024-05-01T13:00:00Z>"],
    ["active, an hour ago, no steps", { status: "active", scheduled_at: "2024-05-01T11:00:00Z" }, "not_decomposed", "<2024-05-01T11:00:00Z>"],
    ["active, unscheduled, no steps", { status: "active" }, "not_decomposed", "Needs breakdown"],
    ["archived without steps", { status: "archived" }, "not_decomposed", "Needs breakdown"],
    ["archived with steps", { status: "archived", steps: [step("a")] }, "scheduled", "Archived"],
    ["deferred with steps", { status: "deferred", steps: [step("a")] }, "scheduled", "Handle later"],
    ["in progress", { status: "in_progress", steps: [step("a")] }, "in_progress", "Ready anytime"],
    ["completed", { status: "completed", completed_at: "2024-04-30T08:00:00Z", steps: [step("a", true)] }, "completed", "Completed on <2024-04-30T08:00:00Z>"],
  ] as Array<[string, Partial<Task>, string, string]>)("%s", (_name, over, status, label) => {
    const entry = toTimelineTask(task(over), labels, NOW);
    expect([entry.status, entry.time_label]).toEqual([status, label]);
  });

  it("counts steps, rounds halves up and takes the first open step as the focus", () => {
    const steps = [
      step("a", true),
      step("b", false, { ai_running: true, ai_quick_actions: [{ label: "Plan", action: "plan" }] }),
      step("c"),
      step("m", false, { title: "MVA", description: "guide" }),
    ];
    const entry = toTimelineTask(task({ steps, mva_step_id: "m" }), labels, NOW);
    expect(entry).toMatchObject({
      total_steps: 4,
      completed_steps: 1,
      progress_percentage: 25,
      focus_step_id: "b",
      ai_running: true,
      ai_status_label: "AI is working",
      mva_title: "MVA",
      mva_description: "guide",
      next_step: { id: "b", title: "b", ai_running: true, ai_quick_actions: [{ label: "Plan", action: "plan" }] },
      is_draft: false,
    });
    const eighth = toTimelineTask(task({ steps: [step("a", true), ...Array.from({ length: 7 }, (_, i) => step(`x${i}`))] }), labels, NOW);
    expect(eighth.progress_percentage).toBe(13);
    expect(toTimelineTask(task({}), labels, NOW).progress_percentage).toBeNull();
  });

  it("orders by schedule, unscheduled last, ties by the latest change", () => {
    const list = sortTaskList([
      task({ id: "u-old", updated_at: "2024-01-01T00:00:00Z" }),
      task({ id: "late", scheduled_at: "2024-05-02T00:00:00Z" }),
      task({ id: "u-new", updated_at: "2024-03-01T00:00:00Z" }),
      task({ id: "early-old", scheduled_at: "2024-05-01T00:00:00Z", updated_at: "2024-01-01T00:00:00Z" }),
      task({ id: "early-new", scheduled_at: "2024-05-01T00:00:00Z", updated_at: "2024-02-01T00:00:00Z" }),
    ]);
    expect(list.map((t) => t.id)).toEqual(["early-new", "early-old", "late", "u-new", "u-old"]);
  });
});
