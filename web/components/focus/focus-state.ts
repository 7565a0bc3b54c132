// The focus page as one state and the events that change it: the round the service has open and its
// clock, the page's busy flags, its dialogs, and the way on after a finished step.
import { type ActiveFocusSession, DEFAULT_FOCUS_MINUTES, elapsedFromActive, type FocusTarget } from "@/lib/focus/rules";

export type CompletionState = {
  message: string;
  nextStepId: string | null;
  nextStepTitle: string | null;
  taskCompleted: boolean;
  taskId: string | null;
};

export type FocusDialog = "stuck" | "pad" | "timer" | "exit";

export type FocusState = {
  active: ActiveFocusSession | null;
  // the round is being asked for (at mount, or after a start)
  loading: boolean;
  elapsed: number;
  defaultMinutes: number;
  completing: boolean;
  startingNext: boolean;
  exiting: boolean;
  stuckBusy: boolean;
  open: Readonly<Record<FocusDialog, boolean>>;
  completion: CompletionState | null;
  // the target whose start failed (or was answered with a session that does not match it)
  startFailedFor: string | null;
  // the targets whose automatic start or resume this visit has had (or no longer wants: the user paused,
  // finished or started them)
  autoSpent: readonly string[];
};

export const initialFocus: FocusState = {
  active: null,
  loading: true,
  elapsed: 0,
  defaultMinutes: DEFAULT_FOCUS_MINUTES,
  completing: false,
  startingNext: false,
  exiting: false,
  stuckBusy: false,
  open: { stuck: false, pad: false, timer: false, exit: false },
  completion: null,
  startFailedFor: null,
  autoSpent: [],
};

export type FocusAction =
  | { type: "startRequested" }
  | { type: "startFailed"; key: string }
  | { type: "autoSpent"; key: string }
  // the round as the service has it (null: none open)
  | { type: "sessionLoaded"; active: ActiveFocusSession | null }
  // a load that failed: what was shown stays
  | { type: "loadFailed" }
  | { type: "tick" }
  | { type: "defaultMinutes"; minutes: number }
  | { type: "completing"; on: boolean }
  | { type: "stepCompleted"; completion: CompletionState }
  | { type: "nextRequested" }
  | { type: "nextStarted" }
  | { type: "nextSettled" }
  | { type: "stuckBusy"; on: boolean }
  | { type: "exiting"; on: boolean }
  | { type: "dialog"; dialog: FocusDialog; open: boolean };

export const targetKey = (target: FocusTarget) => `${target.taskId ?? ""}\u0000${target.stepId ?? ""}`;

export function focusReducer(state: FocusState, action: FocusAction): FocusState {
  switch (action.type) {
    case "startRequested":
      return { ...state, loading: true, startFailedFor: null };
    case "startFailed":
      return { ...state, loading: false, startFailedFor: action.key };
    case "autoSpent":
      return state.autoSpent.includes(action.key) ? state : { ...state, autoSpent: [...state.autoSpent, action.key] };
    case "sessionLoaded":
      // A finished step keeps its round on screen until the next one starts: the service has none open.
      if (state.completion) return { ...state, loading: false };
      return {
        ...state,
        active: action.active,
        loading: false,
        elapsed: action.active ? elapsedFromActive(action.active) : state.elapsed,
      };
    case "loadFailed":
      return { ...state, loading: false };
    case "tick":
      return { ...state, elapsed: state.elapsed + 1 };
    case "defaultMinutes":
      return Number.isFinite(action.minutes) && action.minutes > 0 ? { ...state, defaultMinutes: action.minutes } : state;
    case "completing":
      return { ...state, completing: action.on };
    case "stepCompleted": {
      // The round ends with its step; its clock stays where it stopped.
      const active = state.active ? { ...state.active, session: { ...state.active.session, status: "completed" } } : state.active;
      return { ...state, completing: false, active, completion: action.completion };
    }
    case "nextRequested":
      return { ...state, startingNext: true, startFailedFor: null };
    case "nextStarted":
      return { ...state, completion: null };
    case "nextSettled":
      return { ...state, startingNext: false };
    case "stuckBusy":
      return { ...state, stuckBusy: action.on };
    case "exiting":
      return { ...state, exiting: action.on };
    case "dialog":
      return state.open[action.dialog] === action.open ? state : { ...state, open: { ...state.open, [action.dialog]: action.open } };
  }
}
