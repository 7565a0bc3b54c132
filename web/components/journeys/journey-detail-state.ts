// The journey page as one state and the events that change it: the journey as last loaded, the stage
// chosen, the change under way and its error, and the two dialogs with their forms. A load that lands
// while a stage is being edited brings the fields the user has not touched up to date and leaves the
// touched ones as typed, until the dialog is saved or closed.
import type { Journey, JourneyStage } from "@/lib/journeys/records";
import { selectStage, toLocalInput } from "@/lib/journeys/rules";

export type StageForm = { title: string; description: string; outcome: string; target: string };
export type TaskType = "action" | "checkin";
export type TaskForm = { title: string; note: string; type: TaskType; minutes: string; target: string; mustDo: boolean };

export const emptyStage: StageForm = { title: "", description: "", outcome: "", target: "" };
export const freshTask = (type: TaskType): TaskForm => ({ title: "", note: "", type, minutes: "", target: "", mustDo: false });

export type StageDialog = { mode: "create" } | { mode: "edit"; stageId: string };

export type JourneyDetailState = {
  journey: Journey | null;
  loading: boolean;
  error: string | null;
  selectedId: string | null;
  working: boolean;
  stageDialog: StageDialog | null;
  stageForm: StageForm;
  // the stage form's fields the user has changed since the dialog opened
  touched: ReadonlyArray<keyof StageForm>;
  // the stage a new task goes to
  taskDialog: string | null;
  taskForm: TaskForm;
};

export const initialJourneyDetail: JourneyDetailState = {
  journey: null,
  loading: true,
  error: null,
  selectedId: null,
  working: false,
  stageDialog: null,
  stageForm: emptyStage,
  touched: [],
  taskDialog: null,
  taskForm: freshTask("action"),
};

export type JourneyDetailAction =
  | { type: "loaded"; journey: Journey }
  | { type: "loadFailed"; message: string }
  | { type: "select"; stageId: string }
  | { type: "changeStarted" }
  | { type: "changeFailed"; message: string }
  | { type: "changeSettled" }
  | { type: "stageOpened"; stage: JourneyStage | null }
  | { type: "stageField"; field: keyof StageForm; value: string }
  | { type: "stageClosed" }
  | { type: "stageSaved" }
  | { type: "taskOpened"; stageId: string; taskType: TaskType }
  | { type: "taskField"; patch: Partial<TaskForm> }
  | { type: "taskClosed" }
  | { type: "taskSaved" };

export const stageFormOf = (stage: JourneyStage): StageForm => ({
  title: stage.title,
  description: stage.description ?? "",
  outcome: stage.target_outcome ?? "",
  target: toLocalInput(stage.target_end_at),
});

// The edited stage's form after a load: what the user typed stays, the rest follows the stored stage.
function refreshForm(state: JourneyDetailState, journey: Journey): StageForm {
  const dialog = state.stageDialog;
  if (dialog?.mode !== "edit") return state.stageForm;
  const stage = journey.stages.find((s) => s.id === dialog.stageId);
  if (!stage) return state.stageForm;
  const stored = stageFormOf(stage);
  const next = { ...state.stageForm };
  for (const field of Object.keys(stored) as Array<keyof StageForm>) if (!state.touched.includes(field)) next[field] = stored[field];
  return next;
}

export function journeyDetailReducer(state: JourneyDetailState, action: JourneyDetailAction): JourneyDetailState {
  switch (action.type) {
    case "loaded":
      return {
        ...state,
        journey: action.journey,
        loading: false,
        selectedId: selectStage(action.journey, state.selectedId),
        stageForm: refreshForm(state, action.journey),
      };
    case "loadFailed":
      return { ...state, loading: false, error: action.message };
    case "select":
      return { ...state, selectedId: action.stageId };
    case "changeStarted":
      return { ...state, working: true, error: null };
    case "changeFailed":
      return { ...state, error: action.message };
    case "changeSettled":
      return { ...state, working: false };
    case "stageOpened":
      return action.stage
        ? { ...state, selectedId: action.stage.id, stageDialog: { mode: "edit", stageId: action.stage.id }, stageForm: stageFormOf(action.stage), touched: [] }
        : { ...state, stageDialog: { mode: "create" }, stageForm: emptyStage, touched: [] };
    case "stageField":
      return {
        ...state,
        stageForm: { ...state.stageForm, [action.field]: action.value },
        touched: state.touched.includes(action.field) ? state.touched : [...state.touched, action.field],
      };
    case "stageClosed":
      return { ...state, stageDialog: null };
    case "stageSaved":
      return { ...state, stageDialog: null, stageForm: emptyStage, touched: [] };
    case "taskOpened":
      return { ...state, taskDialog: action.stageId, taskForm: freshTask(action.taskType) };
    case "taskField":
      return { ...state, taskForm: { ...state.taskForm, ...action.patch } };
    case "taskClosed":
      return { ...state, taskDialog: null };
    case "taskSaved":
      return { ...state, taskDialog: null, taskForm: freshTask("action") };
  }
}
