import { describe, expect, it } from "vitest";
import { initialJourneyDetail, type JourneyDetailAction, journeyDetailReducer, type JourneyDetailState } from "@/components/journeys/journey-detail-state";
import type { Journey, JourneyStage } from "@/lib/journeys/records";

const stage = (id: string, over: Partial<JourneyStage> = {}): JourneyStage => ({
  id,
  title: `Stage ${id}`,
  description: null,
  target_outcome: null,
  target_end_at: null,
  status: "pending",
  order_index: 0,
  tasks: [],
  ...over,
});
const journey = (stages: JourneyStage[]): Journey => ({
  id: "j1",
  title: "Run",
  description: null,
  target_outcome: null,
  target_end_at: null,
  category: null,
  status: "active",
  progress_percent: 0,
  stages,
});

const run = (actions: JourneyDetailAction[], from: JourneyDetailState = initialJourneyDetail) => actions.reduce(journeyDetailReducer, from);
const loaded = (stages: JourneyStage[]): JourneyDetailAction => ({ type: "loaded", journey: journey(stages) });

describe("journeyDetailReducer", () => {
  it.each<[string, JourneyDetailAction[], Partial<JourneyDetailState>]>([
    ["the first load chooses the active stage", [loaded([stage("a"), stage("b", { status: "active" })])], { selectedId: "b", loading: false }],
    [
      "a reload keeps the stage chosen",
      [loaded([stage("a"), stage("b")]), { type: "select", stageId: "b" }, loaded([stage("a"), stage("b")])],
      { selectedId: "b" },
    ],
    [
      "a reload without the chosen stage falls back",
      [loaded([stage("a"), stage("b")]), { type: "select", stageId: "b" }, loaded([stage("a")])],
      { selectedId: "a" },
    ],
    [
      "a reload while editing brings untouched fields up to date and keeps the typed one",
      [
        loaded([stage("a", { target_outcome: "old" })]),
        { type: "stageOpened", stage: stage("a", { target_outcome: "old" }) },
        { type: "stageField", field: "title", value: "Typed" },
        loaded([stage("a", { title: "Stored", target_outcome: "new", description: "notes" })]),
      ],
      { stageForm: { title: "Typed", outcome: "new", description: "notes", target: "" }, touched: ["title"] },
    ],
    [
      "a field cleared by the user stays cleared",
      [
        loaded([stage("a", { target_outcome: "old" })]),
        { type: "stageOpened", stage: stage("a", { target_outcome: "old" }) },
        { type: "stageField", field: "outcome", value: "" },
        loaded([stage("a", { target_outcome: "new" })]),
      ],
      { stageForm: { title: "Stage a", outcome: "", description: "", target: "" } },
    ],
    [
      "a reload leaves a new stage's form alone",
      [loaded([stage("a")]), { type: "stageOpened", stage: null }, { type: "stageField", field: "title", value: "Next" }, loaded([stage("a", { title: "X" })])],
      { stageForm: { title: "Next", outcome: "", description: "", target: "" }, stageDialog: { mode: "create" } },
    ],
    [
      "a reload after the dialog closed leaves the form alone",
      [loaded([stage("a")]), { type: "stageOpened", stage: stage("a") }, { type: "stageClosed" }, loaded([stage("a", { title: "X" })])],
      { stageForm: { title: "Stage a", outcome: "", description: "", target: "" }, stageDialog: null },
    ],
    [
      "reopening the editor starts from the stored stage with nothing touched",
      [
        loaded([stage("a")]),
        { type: "stageOpened", stage: stage("a") },
        { type: "stageField", field: "title", value: "T" },
        { type: "stageClosed" },
        { type: "stageOpened", stage: stage("a", { title: "S" }) },
      ],
      { stageForm: { title: "S", outcome: "", description: "", target: "" }, touched: [] },
    ],
    [
      "opening a stage's editor chooses it",
      [loaded([stage("a"), stage("b")]), { type: "stageOpened", stage: stage("b") }],
      { selectedId: "b", stageDialog: { mode: "edit", stageId: "b" } },
    ],
    ["a failed load ends the loading with its error", [{ type: "loadFailed", message: "down" }], { loading: false, error: "down", journey: null }],
    ["a change clears the last error", [{ type: "changeFailed", message: "x" }, { type: "changeStarted" }], { error: null, working: true }],
    [
      "a saved task resets its form",
      [{ type: "taskOpened", stageId: "a", taskType: "checkin" }, { type: "taskField", patch: { title: "Log" } }, { type: "taskSaved" }],
      { taskDialog: null, taskForm: { title: "", note: "", type: "action", minutes: "", target: "", mustDo: false } },
    ],
  ])("%s", (_, actions, expected) => {
    expect(run(actions)).toMatchObject(expected);
  });
});
