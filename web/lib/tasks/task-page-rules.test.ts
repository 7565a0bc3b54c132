import { describe, expect, it } from "vitest";
import { classifyInboxContent } from "@/lib/inbox/classify";
import { applyStepMoves, planStepReorder } from "@/lib/tasks/reorder";
import { buildRecurrence, localTimeText, repeatChoiceOf, scheduleAfterEdit, scheduleInstant } from "@/lib/tasks/repeat";

describe("inbox classification", () => {
  it.each([
    ["明天下午3点开会", "reminder"],
    ["读书笔记整理", "idea"],
    ["idea: new logo", "idea"],
    ["New IDEA for the garden", "idea"],
    ["Call the bank", "task"],
    ["   ", "pending"],
    ["", "pending"],
    ["review 看看 tomorrow", "idea"],
    ["看看邮件", "task"],
    ["看看", "idea"],
    ["dentist 9:30", "reminder"],
    ["dentist 9：30", "reminder"],
    ["room 12345:678", "task"],
    ["pay rent, Deadline friday", "reminder"],
    ["30 分钟后出门", "reminder"],
    ["2024-05-01 续费", "reminder"],
    ["5月1日 交稿", "reminder"],
    ["周日 学习 Rust", "reminder"],
    ["学习 Rust", "idea"],
    ["overdue library book", "reminder"],
    ["Pay the rent", "task"],
  ])("%j is %s", (text, category) => {
    expect(classifyInboxContent(text)).toBe(category);
  });

  it("reads a missing content as empty", () => {
    expect(classifyInboxContent(null)).toBe("pending");
    expect(classifyInboxContent(undefined)).toBe("pending");
  });
});

describe("step reorder with steps hidden at the current depth", () => {
  const steps = [
    { id: "A", order: 0 },
    { id: "B", order: 1 },
    { id: "C", order: 2 },
    { id: "D", order: 3 },
  ];
  it.each([
    [
      "C dragged above A, B hidden",
      ["C", "A", "D"],
      [
        { id: "C", order: 0 },
        { id: "A", order: 2 },
      ],
    ],
    [
      "A dragged below D, B hidden",
      ["C", "D", "A"],
      [
        { id: "C", order: 0 },
        { id: "D", order: 2 },
        { id: "A", order: 3 },
      ],
    ],
    [
      "all shown, D to the top",
      ["D", "A", "B", "C"],
      [
        { id: "D", order: 0 },
        { id: "A", order: 1 },
        { id: "B", order: 2 },
        { id: "C", order: 3 },
      ],
    ],
    ["same order", ["A", "C", "D"], []],
  ])("%s", (_name, ids, moves) => {
    expect(planStepReorder(steps, ids)).toEqual(moves);
  });

  it("ignores a drop with fewer than two ids or an unknown id", () => {
    expect(planStepReorder(steps, ["A"])).toBeNull();
    expect(planStepReorder(steps, [])).toBeNull();
    expect(planStepReorder(steps, ["A", "Z"])).toBeNull();
  });

  it("reads the steps by their order, not by their place in the array", () => {
    const shuffled = [steps[2], steps[0], steps[3], steps[1]];
    expect(planStepReorder(shuffled, ["C", "A", "D"])).toEqual([
      { id: "C", order: 0 },
      { id: "A", order: 2 },
    ]);
    expect(
      applyStepMoves(shuffled, [
        { id: "C", order: 0 },
        { id: "A", order: 2 },
      ]).map((s) => s.id),
    ).toEqual(["C", "B", "A", "D"]);
  });
});

describe("repeat rule and schedule in local time", () => {
  // A Wednesday, 07:05 local time.
  const wednesday = new Date(2024, 4, 1, 7, 5);
  it.each([
    ["none", { is_recurring: false, recurrence_cron: null }],
    ["daily", { is_recurring: true, recurrence_cron: "5 7 * * *" }],
    ["weekdays", { is_recurring: true, recurrence_cron: "5 7 * * 1-5" }],
    ["weekly", { is_recurring: true, recurrence_cron: "5 7 * * 3" }],
  ] as const)("%s", (choice, expected) => {
    expect(buildRecurrence(choice, wednesday)).toEqual(expected);
  });

  it("writes midnight on a Sunday without leading zeros", () => {
    expect(buildRecurrence("weekly", new Date(2024, 4, 5, 0, 0)).recurrence_cron).toBe("0 0 * * 0");
    expect(buildRecurrence("daily", new Date(2024, 4, 5, 23, 59)).recurrence_cron).toBe("59 23 * * *");
  });

  it.each([
    [false, "5 7 * * *", "none"],
    [true, null, "none"],
    [true, "", "none"],
    [true, "5 7 * * *", "daily"],
    [true, "5 7 * * 1-5", "weekdays"],
    [true, "5 7 * * 3", "weekly"],
    [true, "0 9 1 * 2", "weekly"],
  ] as const)("recurring %s with %j reads as %s", (recurring, cron, choice) => {
    expect(repeatChoiceOf(recurring, cron)).toBe(choice);
  });

  it("puts the chosen local day at the time field's hour and minute, as a UTC instant", () => {
    const day = new Date(2024, 11, 31, 15, 0);
    expect(scheduleInstant(day, "08:45")).toBe(new Date(2024, 11, 31, 8, 45).toISOString());
    expect(scheduleInstant(day, "")).toBe(new Date(2024, 11, 31, 0, 0).toISOString());
    expect(scheduleInstant(day, "99:99")).toBe(new Date(2024, 11, 31, 0, 0).toISOString());
    expect(scheduleInstant(day, "23:59")).toMatch(/\.000Z$/);
    expect(localTimeText(new Date(2024, 0, 2, 7, 5))).toBe("07:05");
  });

  it.each<[string, string | null, Date | null, string, string | null]>([
    [
      "a day for a task with a time keeps that time",
      new Date(2025, 2, 3, 16, 30).toISOString(),
      new Date(2025, 2, 9),
      "",
      new Date(2025, 2, 9, 16, 30).toISOString(),
    ],
    ["a day with a whole time typed takes that time", null, new Date(2025, 2, 9), "16:30", new Date(2025, 2, 9, 16, 30).toISOString()],
    ["a day for a task without a time waits for one", null, new Date(2025, 2, 9), "", null],
    ["a half-typed time for a task without one stores nothing", null, new Date(2025, 2, 9), "04:", null],
    [
      "a half-typed time keeps the task's time on the new day",
      new Date(2025, 2, 3, 16, 30).toISOString(),
      new Date(2025, 2, 9),
      "4",
      new Date(2025, 2, 9, 16, 30).toISOString(),
    ],
    ["a whole time alone goes on the task's day", new Date(2025, 2, 3, 8, 0).toISOString(), null, "16:30", new Date(2025, 2, 3, 16, 30).toISOString()],
    ["a whole time alone for a task without a day goes on today", null, null, "16:30:00", new Date(2025, 2, 1, 16, 30).toISOString()],
    ["the time already stored is not sent again", new Date(2025, 2, 3, 16, 30).toISOString(), null, "16:30", null],
    ["an hour out of range is not whole", null, null, "24:00", null],
  ])("schedule edit: %s", (_, current, day, time, expected) => {
    expect(scheduleAfterEdit(current, day, time, new Date(2025, 2, 1, 9, 0))).toBe(expected);
  });
});
