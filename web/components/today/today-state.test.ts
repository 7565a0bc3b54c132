import { describe, expect, it } from "vitest";
import { initialTodayState, type TodayAction, todayReducer, type TodayState } from "@/components/today/today-state";

const action = { context: null, prompt: "Plan my day", autoSubmit: true };
const run = (actions: TodayAction[], from: TodayState = initialTodayState) => actions.reduce(todayReducer, from);

describe("todayReducer", () => {
  it.each([
    ["a stored 'default' opens the default card", [], "default", "default"],
    ["a stored 'text' keeps the starter card behind the text view", [], "text", "starter"],
    ["an unknown value reads as 'starter'", [], "elsewhere", "starter"],
    ["a missing value reads as 'starter'", [], undefined, "starter"],
    ["a variant picked here outlives a later read", [{ type: "variantChosen", variant: "starter" }], "default", "starter"],
    ["'default' picked here stays after a read of 'starter'", [{ type: "variantChosen", variant: "default" }], "starter", "default"],
  ] as const)("preferences read: %s", (_name, before, stored, variant) => {
    const state = run([...before, { type: "preferencesLoaded", uiLocale: "zh-CN", entryPreference: stored }]);
    expect(state.heroVariant).toBe(variant);
    expect(state.entryPreference).toBe(stored === "default" || stored === "text" ? stored : "starter");
    expect(state.uiLocale).toBe("zh-CN");
  });

  it.each([
    ["a failed read is recorded", [{ type: "preferencesFailed" }], { preferencesFailed: true, entryPreference: null }],
    [
      "a later good read clears the failure",
      [{ type: "preferencesFailed" }, { type: "preferencesLoaded", uiLocale: 3, entryPreference: "text" }],
      { preferencesFailed: false, entryPreference: "text", uiLocale: null },
    ],
    [
      "a stored language replaces the read one",
      [
        { type: "preferencesLoaded", uiLocale: "en-US", entryPreference: "text" },
        { type: "localeStored", uiLocale: "zh-CN" },
      ],
      { uiLocale: "zh-CN" },
    ],
    ["the text view's refresh counts up", [{ type: "textRefreshed" }, { type: "textRefreshed" }], { textRefreshToken: 2 }],
  ] as const)("%s", (_name, actions, expected) => {
    expect(run([...actions] as TodayAction[])).toMatchObject(expected);
  });

  it.each([
    [
      "opening on a tab clears the pending action and the composer",
      [
        { type: "aiHelperOpenedWithAction", action },
        { type: "aiHelperOpened", tab: "timer" },
      ],
      { open: true, tab: "timer", pendingAction: null },
      1,
    ],
    [
      "opening with an action goes to the chat tab",
      [
        { type: "aiHelperOpened", tab: "capture" },
        { type: "aiHelperOpenedWithAction", action },
      ],
      { open: true, tab: "chat", pendingAction: action },
      1,
    ],
    [
      "closing drops the pending action and keeps the tab",
      [{ type: "aiHelperOpened", tab: "capture" }, { type: "aiHelperClosed" }],
      { open: false, tab: "capture", pendingAction: null },
      1,
    ],
    [
      "a consumed action leaves the dialog open",
      [{ type: "aiHelperOpenedWithAction", action }, { type: "pendingActionConsumed" }],
      { open: true, tab: "chat", pendingAction: null },
      0,
    ],
    [
      "a tab change keeps the pending action",
      [
        { type: "aiHelperOpenedWithAction", action },
        { type: "aiHelperTabChanged", tab: "timer" },
      ],
      { open: true, tab: "timer", pendingAction: action },
      0,
    ],
  ] as const)("AI helper: %s", (_name, actions, helper, clears) => {
    const state = run([...actions] as TodayAction[]);
    expect(state.aiHelper).toEqual(helper);
    expect(state.clearComposerContextToken).toBe(clears);
  });
});
