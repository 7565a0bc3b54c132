import { describe, expect, it } from "vitest";
import {
  type ActiveFocusSession,
  needsNewSession,
  parseEstimatedMinutes,
  readActiveSession,
  readFocusQuery,
  ringDisplay,
  sessionMatchesTarget,
  shouldAutoStartFocusEntry,
} from "@/lib/focus/rules";

const active = (task: string | null, step: string | null, remaining = 600): ActiveFocusSession => ({
  session: { id: "f1", task_id: task, step_id: step, status: "active", planned_duration_minutes: 25 },
  remaining_seconds: remaining,
  task_title: null,
  current_step_title: null,
  current_step_estimated_minutes: null,
  next_step_title: null,
  next_step_estimated_minutes: null,
});

describe("focus rules", () => {
  it.each([
    ["12", 12],
    ["12.7", 12],
    ["15min", 15],
    ["0", null],
    ["-3", null],
    ["soon", null],
    ["", null],
    [null, null],
  ])("estimatedMinutes %j reads as %s", (text, minutes) => {
    expect(parseEstimatedMinutes(text)).toBe(minutes);
  });

  it.each([
    ["today-task", false],
    ["hero-next-action", true],
    ["focus-next-step", true],
    ["anything", true],
    [null, true],
  ])("entry %j starts by itself: %s", (entry, auto) => {
    expect(shouldAutoStartFocusEntry(entry)).toBe(auto);
  });

  it("reads task and step from their long names when the short ones are absent or empty", () => {
    const q = (s: string) => readFocusQuery(new URLSearchParams(s));
    expect(q("task_id=t1&step_id=s1").target).toEqual({ taskId: "t1", stepId: "s1" });
    expect(q("task=&task_id=t2&step=s3&step_id=s4").target).toEqual({ taskId: "t2", stepId: "s3" });
    expect(q("").target).toEqual({ taskId: null, stepId: null });
  });

  it.each([
    // [session, target, matches, needs a new one]
    [null, { taskId: "t1", stepId: "s1" }, false, true],
    [active("t1", "s1"), { taskId: "t1", stepId: "s1" }, true, false],
    [active("t1", "s2"), { taskId: "t1", stepId: "s1" }, false, true],
    [active("t1", "s1", 0), { taskId: "t1", stepId: "s1" }, true, true],
    [active("t9", "s1"), { taskId: null, stepId: "s1" }, true, false],
    [active("t9", "s9"), { taskId: null, stepId: null }, true, false],
    [null, { taskId: null, stepId: null }, false, false],
  ])("session %j for target %j: matches %s, new one needed %s", (session, target, matches, needed) => {
    expect(sessionMatchesTarget(session, target)).toBe(matches);
    expect(needsNewSession(session, target)).toBe(needed);
  });

  it.each([
    [1500, 900, "10:00", 0.6],
    [5400, 0, "90:00", 0],
    [600, 700, "00:00", 1],
    [0, 5, "00:00", 0],
  ])("total %s, elapsed %s shows %s filled %s", (total, elapsed, label, fraction) => {
    expect(ringDisplay(total, elapsed)).toEqual({ label, fraction });
  });

  it("takes null for no session and refuses a reply of another shape", () => {
    expect(readActiveSession(null)).toBeNull();
    for (const reply of [{}, { session: {} }, { session: { id: "f1" }, remaining_seconds: 3 }, [], "x"]) {
      expect(() => readActiveSession(reply)).toThrow();
    }
    expect(readActiveSession({ session: { id: "f1", planned_duration_minutes: 25, status: "paused" }, remaining_seconds: 60 })?.session).toEqual({
      id: "f1",
      task_id: null,
      step_id: null,
      status: "paused",
      planned_duration_minutes: 25,
    });
  });
});
