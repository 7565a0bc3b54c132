import { describe, expect, it } from "vitest";
import { type FocusAction, focusReducer, type FocusState, initialFocus } from "@/components/focus/focus-state";
import type { ActiveFocusSession } from "@/lib/focus/rules";

const round = (status: string, remaining: number): ActiveFocusSession => ({
  session: { id: "f1", task_id: "t1", step_id: "s1", status, planned_duration_minutes: 25 },
  remaining_seconds: remaining,
  task_title: null,
  current_step_title: null,
  current_step_estimated_minutes: null,
  next_step_title: null,
  next_step_estimated_minutes: null,
});

const running: FocusState = { ...initialFocus, loading: false, active: round("active", 1200), elapsed: 300 };
const completion = { message: "Done", nextStepId: "s2", nextStepTitle: "Draft", taskCompleted: false, taskId: "t1" };

describe("focusReducer", () => {
  it.each<[string, FocusState, FocusAction, Partial<FocusState>]>([
    [
      "a loaded round sets its clock from the time left",
      initialFocus,
      { type: "sessionLoaded", active: round("paused", 1000) },
      { loading: false, elapsed: 500 },
    ],
    ["no round open keeps the clock where it was", running, { type: "sessionLoaded", active: null }, { active: null, elapsed: 300 }],
    ["a failed load shows what was there", { ...running, loading: true }, { type: "loadFailed" }, { loading: false, elapsed: 300 }],
    ["a start clears the last failure", { ...running, startFailedFor: "k" }, { type: "startRequested" }, { loading: true, startFailedFor: null }],
    ["a failed start ends the loading", { ...running, loading: true }, { type: "startFailed", key: "k" }, { loading: false, startFailedFor: "k" }],
    ["the clock counts", running, { type: "tick" }, { elapsed: 301 }],
    ["a usable length is taken", initialFocus, { type: "defaultMinutes", minutes: 45 }, { defaultMinutes: 45 }],
    ["a length of 0 is not", initialFocus, { type: "defaultMinutes", minutes: 0 }, { defaultMinutes: 25 }],
    ["a length that is no number is not", initialFocus, { type: "defaultMinutes", minutes: Number.NaN }, { defaultMinutes: 25 }],
    [
      "a finished step ends the round and keeps its clock",
      { ...running, completing: true },
      { type: "stepCompleted", completion },
      { completing: false, completion, elapsed: 300 },
    ],
    ["the next step's round takes the notice away", { ...running, completion }, { type: "nextStarted" }, { completion: null }],
    ["a dialog opens", running, { type: "dialog", dialog: "pad", open: true }, { open: { ...initialFocus.open, pad: true } }],
  ])("%s", (_, state, action, expected) => {
    expect(focusReducer(state, action)).toMatchObject(expected);
  });

  it("a finished step marks the round completed; without a round there is nothing to mark", () => {
    expect(focusReducer(running, { type: "stepCompleted", completion }).active?.session.status).toBe("completed");
    expect(focusReducer(initialFocus, { type: "stepCompleted", completion }).active).toBeNull();
  });

  it("a dialog already in the state asked for leaves the state as it is", () => {
    expect(focusReducer(running, { type: "dialog", dialog: "stuck", open: false })).toBe(running);
  });
});
