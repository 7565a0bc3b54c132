"use client";

import { useReducer, useState } from "react";
import { type AgentFormValues, agentFormReducer, initialAgentForm, shownForm } from "@/components/local-runtime/agent-form";

// The section's form over its reducer: each load's values go in once, when its answer arrives, and
// refresh only what the user has not changed.
export function useAgentForm(loaded: { key: number; form: AgentFormValues | null } | null) {
  const [state, dispatch] = useReducer(agentFormReducer, undefined, initialAgentForm);
  const [formFrom, setFormFrom] = useState<number | null>(null);
  if (loaded && loaded.key !== formFrom) {
    setFormFrom(loaded.key);
    if (loaded.form) dispatch({ type: "loaded", values: loaded.form });
  }
  return { ...shownForm(state), dispatch };
}

export type AgentForm = ReturnType<typeof useAgentForm>;
