// The Today page's own state (what is not a service source): the preferences it read, the variant of the
// next-action card, the plain-text mode's refresh counter and the AI helper dialog.
import type { AiHelperTab, PendingAction } from "@/lib/ai-helper/types";
import { type EntryPreference, type HeroVariant, normalizeEntryPreference } from "@/components/today/today-rules";

export type AiHelperState = { open: boolean; tab: AiHelperTab; pendingAction: PendingAction | null };

export type TodayState = {
  uiLocale: string | null;
  entryPreference: EntryPreference | null;
  preferencesFailed: boolean;
  heroVariant: HeroVariant;
  variantChosenHere: boolean;
  textRefreshToken: number;
  aiHelper: AiHelperState;
  clearComposerContextToken: number;
};

export type TodayAction =
  | { type: "preferencesLoaded"; uiLocale: unknown; entryPreference: unknown }
  | { type: "preferencesFailed" }
  | { type: "localeStored"; uiLocale: string }
  | { type: "variantChosen"; variant: HeroVariant }
  | { type: "textRefreshed" }
  | { type: "aiHelperOpened"; tab: AiHelperTab }
  | { type: "aiHelperOpenedWithAction"; action: PendingAction }
  | { type: "aiHelperTabChanged"; tab: AiHelperTab }
  | { type: "aiHelperClosed" }
  | { type: "pendingActionConsumed" };

export const initialTodayState: TodayState = {
  uiLocale: null,
  entryPreference: null,
  preferencesFailed: false,
  heroVariant: "starter",
  variantChosenHere: false,
  textRefreshToken: 0,
  aiHelper: { open: false, tab: "chat", pendingAction: null },
  clearComposerContextToken: 0,
};

export function todayReducer(state: TodayState, action: TodayAction): TodayState {
  switch (action.type) {
    case "preferencesLoaded": {
      const entryPreference = normalizeEntryPreference(action.entryPreference);
      return {
        ...state,
        preferencesFailed: false,
        uiLocale: typeof action.uiLocale === "string" ? action.uiLocale : null,
        entryPreference,
        // A variant the user picked on this page outlives a preference read that answers later.
        heroVariant: state.variantChosenHere ? state.heroVariant : entryPreference === "default" ? "default" : "starter",
      };
    }
    case "preferencesFailed":
      return { ...state, preferencesFailed: true };
    case "localeStored":
      return { ...state, uiLocale: action.uiLocale };
    case "variantChosen":
      return { ...state, variantChosenHere: true, heroVariant: action.variant };
    case "textRefreshed":
      return { ...state, textRefreshToken: state.textRefreshToken + 1 };
    case "aiHelperOpened":
      return {
        ...state,
        aiHelper: { open: true, tab: action.tab, pendingAction: null },
        clearComposerContextToken: state.clearComposerContextToken + 1,
      };
    case "aiHelperOpenedWithAction":
      return { ...state, aiHelper: { open: true, tab: "chat", pendingAction: action.action } };
    case "aiHelperTabChanged":
      return { ...state, aiHelper: { ...state.aiHelper, tab: action.tab } };
    case "aiHelperClosed":
      return { ...state, aiHelper: { ...state.aiHelper, open: false, pendingAction: null } };
    case "pendingActionConsumed":
      return { ...state, aiHelper: { ...state.aiHelper, pendingAction: null } };
  }
}
