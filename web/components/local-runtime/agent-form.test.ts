import { describe, expect, it } from "vitest";
import { type AgentFormAction, agentFormReducer, type AgentFormValues, initialAgentForm, shownForm } from "@/components/local-runtime/agent-form";

const stored = (deviceName: string, profile = "white_collar", packs = ["office_bridge", "research_assistant"]): AgentFormValues => ({
  deviceName,
  profile,
  packs,
});
const loaded = (values: AgentFormValues): AgentFormAction => ({ type: "loaded", values });
const typed = (name: string): AgentFormAction => ({ type: "nameEdited", name });
const run = (actions: AgentFormAction[]) => actions.reduce(agentFormReducer, initialAgentForm());

describe("the local agent form against its loads", () => {
  it.each<[string, AgentFormAction[], Partial<AgentFormValues>]>([
    ["a load fills an untouched form", [loaded(stored("This linux Device"))], { deviceName: "This linux Device" }],
    ["a later load refreshes an untouched name", [loaded(stored("This linux Device")), loaded(stored("Desk"))], { deviceName: "Desk" }],
    [
      "a load keeps a typed name",
      [loaded(stored("This linux Device")), typed("Ada's laptop"), loaded(stored("This linux Device"))],
      { deviceName: "Ada's laptop" },
    ],
    ["a load keeps an emptied name", [loaded(stored("This linux Device")), typed(""), loaded(stored("Desk"))], { deviceName: "" }],
    [
      "a name typed back to the stored one follows later loads again",
      [loaded(stored("Desk")), typed("Desk"), loaded(stored("Desk")), loaded(stored("Study"))],
      { deviceName: "Study" },
    ],
    [
      "a saved name ends its edit, blanks around it included",
      [loaded(stored("This linux Device")), typed(" Ada's laptop "), { type: "saved", values: { deviceName: "Ada's laptop" } }, loaded(stored("Study"))],
      { deviceName: "Study" },
    ],
    [
      "a name typed while the save ran stays",
      [loaded(stored("Desk")), typed("Ada"), { type: "saved", values: { deviceName: "Ada's" } }, typed("Ada's laptop"), loaded(stored("Ada's"))],
      { deviceName: "Ada's laptop" },
    ],
    [
      "a load keeps a chosen profile with its packs",
      [loaded(stored("d")), { type: "profileChosen", profile: "student" }, loaded(stored("d"))],
      { profile: "student", packs: ["learning_capture", "research_assistant"] },
    ],
    [
      "a toggled pack makes the choice custom and a load keeps it",
      [loaded(stored("d")), { type: "packToggled", pack: "advanced_automation" }, loaded(stored("d"))],
      { profile: "custom", packs: ["office_bridge", "research_assistant", "advanced_automation"] },
    ],
    [
      "choosing custom keeps the packs shown",
      [loaded(stored("d", "student", ["learning_capture"])), { type: "profileChosen", profile: "custom" }],
      { profile: "custom", packs: ["learning_capture"] },
    ],
    [
      "an untouched choice follows a load",
      [loaded(stored("d")), typed("Ada"), loaded(stored("d", "student", ["learning_capture"]))],
      { deviceName: "Ada", profile: "student", packs: ["learning_capture"] },
    ],
    [
      "a saved choice follows later loads",
      [
        loaded(stored("d")),
        { type: "profileChosen", profile: "student" },
        { type: "saved", values: { profile: "student", packs: ["learning_capture", "research_assistant"] } },
        loaded(stored("d", "custom", ["office_bridge"])),
      ],
      { profile: "custom", packs: ["office_bridge"] },
    ],
    [
      "a choice equal to the stored one up to order is no edit",
      [
        loaded(stored("d")),
        { type: "packToggled", pack: "office_bridge" },
        { type: "packToggled", pack: "office_bridge" },
        loaded(stored("d", "custom", ["research_assistant", "office_bridge"])),
        loaded(stored("d")),
      ],
      { profile: "white_collar" },
    ],
  ])("%s", (_name, actions, expected) => {
    expect(shownForm(run(actions))).toMatchObject(expected);
  });
});
