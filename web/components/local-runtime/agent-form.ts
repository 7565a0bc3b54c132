// The local agent section's form: the device name and the capability choice (profile with its packs).
// Every load brings the stored values, and loads come often (after each action and each workbench
// process that ends), so what the user changed is kept apart from them: a load refreshes only what the
// user has not touched, and an edit ends when it is saved or when it matches what is stored again.
import { defaultPacks, sameSet } from "@/components/local-runtime/capabilities";

export type Capabilities = { profile: string; packs: string[] };
export type AgentFormValues = { deviceName: string } & Capabilities;

export type AgentFormState = {
  stored: AgentFormValues;
  // the user's changes not saved yet; profile and packs change together
  edits: { deviceName?: string; capabilities?: Capabilities };
};

export type AgentFormAction =
  | { type: "loaded"; values: AgentFormValues }
  | { type: "nameEdited"; name: string }
  | { type: "profileChosen"; profile: string }
  | { type: "packToggled"; pack: string }
  // what an action saved (a pairing, a rename, the capability save); loads bring it too, later
  | { type: "saved"; values: Partial<AgentFormValues> };

export function initialAgentForm(): AgentFormState {
  return { stored: { deviceName: "", profile: "white_collar", packs: defaultPacks("white_collar") }, edits: {} };
}

export function shownForm(state: AgentFormState): AgentFormValues {
  return { ...state.stored, ...state.edits.capabilities, deviceName: state.edits.deviceName ?? state.stored.deviceName };
}

const sameCapabilities = (a: Capabilities, b: Capabilities) => a.profile === b.profile && sameSet(a.packs, b.packs);

// Drops the edits that say what is stored now (a name up to the blanks around it).
function settle(stored: AgentFormValues, edits: AgentFormState["edits"]): AgentFormState {
  const next: AgentFormState["edits"] = {};
  if (edits.deviceName !== undefined && edits.deviceName.trim() !== stored.deviceName.trim()) next.deviceName = edits.deviceName;
  if (edits.capabilities && !sameCapabilities(edits.capabilities, stored)) next.capabilities = edits.capabilities;
  return { stored, edits: next };
}

export function agentFormReducer(state: AgentFormState, action: AgentFormAction): AgentFormState {
  const shown = shownForm(state);
  switch (action.type) {
    case "loaded":
      return settle(action.values, state.edits);
    case "nameEdited":
      return { ...state, edits: { ...state.edits, deviceName: action.name } };
    case "profileChosen": {
      const packs = action.profile === "custom" ? shown.packs : defaultPacks(action.profile);
      return { ...state, edits: { ...state.edits, capabilities: { profile: action.profile, packs } } };
    }
    case "packToggled": {
      const packs = shown.packs.includes(action.pack) ? shown.packs.filter((p) => p !== action.pack) : [...shown.packs, action.pack];
      return { ...state, edits: { ...state.edits, capabilities: { profile: "custom", packs } } };
    }
    case "saved":
      return settle({ ...state.stored, ...action.values }, state.edits);
  }
}
