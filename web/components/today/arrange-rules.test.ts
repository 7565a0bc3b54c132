import { describe, expect, it } from "vitest";
import { confirmedTasks, optimizePreliminary, readArrangeReply, reschedulePreliminary } from "@/components/today/arrange-rules";
import type { TimelineTask } from "@/lib/tasks/records";

const row = (id: string, fields: Partial<TimelineTask> = {}) =>
  ({ id, title: id, status: "scheduled", is_completed: false, completed_at: null, scheduled_at: null, ...fields }) as TimelineTask;

describe("arranging lists", () => {
  const overdue = [
    { id: "o1", title: "Invoice", scheduled_at: "2026-12-13T08:00:00.000Z", estimated_minutes: 20 },
    { id: "o2", title: "Dentist" },
  ];
  const today = [row("o1"), row("t1"), row("t2", { status: "completed" })];

  it.each([
    ["overdue only", false, ["o1", "o2"]],
    ["with today's tasks, without repeating an overdue one", true, ["o1", "o2", "t1", "t2"]],
  ])("reschedule: %s", (_name, include, ids) => {
    const list = reschedulePreliminary(overdue, today, include, "Overdue");
    expect(list.map((t) => t.id)).toEqual(ids);
    expect(list[1]).toMatchObject({ status: "overdue", time_label: "Overdue", task_type: "action", scheduled_at: null, total_steps: 0, journey_id: null });
  });

  it("optimize starts from today's tasks that are not done", () => {
    const list = [row("a"), row("b", { is_completed: true }), row("c", { completed_at: "2026-12-14T08:00:00Z" }), row("d", { status: "completed" })];
    expect(optimizePreliminary(list).map((t) => t.id)).toEqual(["a"]);
  });

  it("confirms only the shown tasks that have a time", () => {
    expect(confirmedTasks([row("a", { scheduled_at: "2026-12-15T09:00:00.000Z" }), row("b"), row("c", { scheduled_at: "" })])).toEqual([
      { id: "a", scheduled_at: "2026-12-15T09:00:00.000Z" },
    ]);
  });

  it.each([
    [null, { message: null, suggestions: null, previewTasks: [] }],
    [
      { message: "", suggestions: ["x", 3], preview_tasks: [row("a"), { title: "no id" }] },
      { message: null, suggestions: ["x"], previewTasks: [row("a")] },
    ],
  ])("reads the preview reply %#", (reply, expected) => {
    expect(readArrangeReply(reply)).toEqual(expected);
  });
});
