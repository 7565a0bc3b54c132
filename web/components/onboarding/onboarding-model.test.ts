import { describe, expect, it } from "vitest";
import {
  displayedStep,
  emptyAnswers,
  mergeAnswers,
  parseDraft,
  parseStepParam,
  scenarioFor,
  suggestionFromTask,
} from "@/components/onboarding/onboarding-model";

describe("onboarding steps", () => {
  it.each<[string | null, number | null]>([
    ["5", 5],
    ["12", 7],
    ["0", 0],
    [" 3 ", 3],
    ["-1", null],
    ["2.5", null],
    ["abc", null],
    ["", null],
    [null, null],
  ])("the step parameter %j gives %j", (value, expected) => {
    expect(parseStepParam(value)).toBe(expected);
  });

  it("shows the account step to a signed-out user past the welcome, and never to a signed-in one", () => {
    expect([0, 1, 5, 7].map((i) => displayedStep(i, false))).toEqual([0, 1, 1, 1]);
    expect([0, 1, 5, 7].map((i) => displayedStep(i, true))).toEqual([0, 2, 5, 7]);
  });
});

describe("onboarding draft", () => {
  it("restores a draft whole, clamping the step and keeping only valid answers", () => {
    const draft = parseDraft(JSON.stringify({ currentStep: 12, surveyAnswers: { q_time_blindness: 2, q_forgetfulness: 9, extra: 1 }, notificationEnabled: 1 }));
    expect(draft).toEqual({
      currentStep: 7,
      surveyAnswers: { ...emptyAnswers(), q_time_blindness: 2 },
      notificationEnabled: true,
      completedDemo: false,
      // A draft from before unsaved choices were noted: its answers count as the user's own.
      unsaved: ["q_time_blindness"],
    });
    const noted = parseDraft(
      JSON.stringify({
        currentStep: 3,
        surveyAnswers: { q_time_blindness: 2 },
        unsaved: ["notification_enabled", "q_forgetfulness", "extra", 4, "q_forgetfulness"],
      }),
    );
    expect(noted?.unsaved).toEqual(["notification_enabled", "q_forgetfulness"]);
  });

  it.each(["", "{", "null", '{"currentStep":"3","surveyAnswers":{}}', '{"currentStep":3}', '{"currentStep":3,"surveyAnswers":null}'])(
    "ignores the broken draft %j",
    (text) => {
      expect(parseDraft(text)).toBeNull();
    },
  );

  it("lets the service's answers win key by key and keeps local ones it lacks", () => {
    const local = { ...emptyAnswers(), q_start_difficulty: 1 as const, q_time_blindness: 3 as const };
    expect(mergeAnswers(local, { q_start_difficulty: 2, q_next_step_unclear: null })).toEqual({
      ...local,
      q_start_difficulty: 2,
      q_next_step_unclear: null,
    });
    expect(mergeAnswers(local, "nonsense")).toEqual(local);
    // What the user chose and the service has not confirmed stays.
    expect(mergeAnswers(local, { q_start_difficulty: 2, q_time_blindness: 0 }, new Set(["q_time_blindness"]))).toEqual({ ...local, q_start_difficulty: 2 });
  });
});

describe("demonstration", () => {
  it.each([
    ["Write the weekly REPORT", "report"],
    ["写周报", "report"],
    ["rédiger le rapport", "report"],
    ["Tidy my room", "room"],
    ["收拾房间", "room"],
    ["ranger la chambre", "room"],
    ["make PPT", "slides"],
    ["make ppt", "generic"],
    ["Prepare Slides", "slides"],
    ["hacer diapositivas", "slides"],
    ["call grandma", "generic"],
  ])("%j picks the %s scenario", (text, scenario) => {
    expect(scenarioFor(text)).toBe(scenario);
  });

  it("orders the steps and picks the marked one, the named one, or the first", () => {
    const steps = [
      { id: "b", title: "second", order: 2 },
      { id: "a", title: "first", order: 1 },
      { id: "c", title: "third", order: 3 },
    ];
    expect(suggestionFromTask({ title: "T", steps })).toEqual({ firstStep: "first", nextSteps: ["second", "third"] });
    expect(suggestionFromTask({ title: "T", mva_step_id: "c", steps }).firstStep).toBe("third");
    expect(suggestionFromTask({ title: "T", mva_step_id: "c", steps: [...steps, { id: "d", title: "marked", order: 9, is_mva: true }] })).toEqual({
      firstStep: "marked",
      nextSteps: ["first", "second", "third"],
    });
    expect(suggestionFromTask({ title: "T", steps: [{ id: "x", title: "", order: 1 }] })).toEqual({ firstStep: "T", nextSteps: [] });
    expect(suggestionFromTask({ title: "T", steps: "junk" })).toEqual({ firstStep: "T", nextSteps: [] });
  });
});
