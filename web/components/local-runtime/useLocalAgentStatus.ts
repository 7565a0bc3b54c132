"use client";

import { useCallback, useRef, useState } from "react";
import { defaultDeviceName, normalizePacks, resolveProfile, resolveSelectedPacks, sameSet } from "@/components/local-runtime/capabilities";
import { fullErrorText, withTimeLimit } from "@/components/local-runtime/errors";
import { settingsApi } from "@/lib/api/endpoints";
import type { UserPreferences } from "@/lib/api/records";
import {
  getLocalAgentStatus,
  isLocalAgentRuntimeAvailable,
  type LocalAgentStatus,
  type LocalCapabilitySummary,
  listLocalSkills,
  updateLocalCapabilityPreferences,
} from "@/lib/native/local-agent";
import { useLoadAfterMount, useRequests } from "@/lib/requests/hooks";
import { LOCAL_AGENT_STATUS_KEY } from "@/lib/requests/keys";

type Prefs = { local_capability_profile?: unknown; local_enabled_capability_packs?: unknown };

export type AgentWarning = "preferencesFallback" | "capabilitySyncPending" | "skillsSlow";

// What one load found: whether the daemon's runtime is there, its status and skills, the form's
// starting values (device name, profile, packs) and the warnings to show, or the load's failure.
export type AgentStatusLoad = {
  available: "yes" | "no";
  status: LocalAgentStatus | null;
  skills: LocalCapabilitySummary[];
  form: { deviceName: string; profile: string; packs: string[] } | null;
  warnings: AgentWarning[];
  error: string | null;
};

function withNormalizedPacks(status: LocalAgentStatus, fallbackProfile: string): LocalAgentStatus {
  const profile = status.capability_profile || fallbackProfile;
  return { ...status, enabled_capability_packs: normalizePacks(status.enabled_capability_packs, profile) };
}

// One load of the section: availability, then status, skills and preferences side by side; the web
// service's capability choice is pushed to a running daemon that holds another. `stale` says a newer
// load has started, after which nothing more is asked.
export async function loadAgentStatus(stale: () => boolean): Promise<AgentStatusLoad> {
  let available: "yes" | "no" = "no";
  try {
    available = (await withTimeLimit(isLocalAgentRuntimeAvailable(), 2000, "local_runtime_availability_timeout")) ? "yes" : "no";
    if (available === "no" || stale()) return { available, status: null, skills: [], form: null, warnings: [], error: null };
    const [statusResult, skillsResult, prefsResult] = await Promise.allSettled([
      withTimeLimit(getLocalAgentStatus(), 5000, "local_runtime_status_timeout"),
      withTimeLimit(listLocalSkills(), 5000, "local_runtime_skills_timeout"),
      withTimeLimit(settingsApi.getPreferences() as Promise<UserPreferences & Prefs>, 5000, "local_runtime_settings_timeout"),
    ]);
    if (statusResult.status === "rejected") throw statusResult.reason;
    const raw = statusResult.value;
    const prefs: Prefs | null = prefsResult.status === "fulfilled" && prefsResult.value ? prefsResult.value : null;
    const skills = skillsResult.status === "fulfilled" && Array.isArray(skillsResult.value) ? skillsResult.value : [];
    const profile = resolveProfile(prefs, raw.capability_profile);
    const packs = resolveSelectedPacks(prefs, raw.enabled_capability_packs, profile);
    let status = withNormalizedPacks(raw, profile);
    const configuredName = status.device?.configured ? status.device.name.trim() : "";
    const form = { deviceName: configuredName !== "" ? configuredName : defaultDeviceName(status.platform), profile, packs };
    const warnings: AgentWarning[] = [];
    if (!prefs) warnings.push("preferencesFallback");
    if (status.daemon_running && prefs && !stale() && (profile !== status.capability_profile || !sameSet(packs, status.enabled_capability_packs))) {
      try {
        await updateLocalCapabilityPreferences({ profile, enabledPacks: packs });
        status = { ...status, capability_profile: profile, enabled_capability_packs: packs };
      } catch {
        warnings.push("capabilitySyncPending");
      }
    }
    if (skillsResult.status === "rejected") warnings.push("skillsSlow");
    return { available, status, skills, form, warnings, error: null };
  } catch (error) {
    return { available, status: null, skills: [], form: null, warnings: [], error: fullErrorText(error) };
  }
}

// A load as applied: `key` counts the loads applied, so the form knows a new one came.
type Done = AgentStatusLoad & { key: number };

// The section's status as a keyed load of the request module: a reload calls off the one under way (which
// then asks nothing more), leaving the section calls it off too. `reload()` settles once a load at least
// as new as it has been applied. `patchStatus` changes the shown status in place (an action's known
// outcome) until the next load.
export function useLocalAgentStatus() {
  const requests = useRequests();
  const [loaded, setLoaded] = useState<Done | null>(null);
  const applied = useRef(0);
  const [pending, setPending] = useState(0);
  // The newest reload: its token, and its promise.
  const newest = useRef<{ token: object; run: Promise<void> } | null>(null);

  const reload = useCallback((): Promise<void> => {
    setPending((count) => count + 1);
    const apply = (load: AgentStatusLoad) => {
      applied.current += 1;
      setLoaded({ ...load, key: applied.current });
    };
    const token = {};
    const run = (async (): Promise<void> => {
      const outcome = await requests.load(LOCAL_AGENT_STATUS_KEY, (signal) => loadAgentStatus(() => signal.aborted));
      setPending((count) => count - 1);
      if (outcome.status === "ok") apply(outcome.value);
      else if (outcome.status === "error") apply({ available: "no", status: null, skills: [], form: null, warnings: [], error: fullErrorText(outcome.error) });
      // Called off by a newer reload: settled once that one is.
      else if (newest.current && newest.current.token !== token) await newest.current.run;
    })();
    newest.current = { token, run };
    return run;
  }, [requests]);

  useLoadAfterMount(requests, LOCAL_AGENT_STATUS_KEY, reload);

  const patchStatus = useCallback((change: (status: LocalAgentStatus) => LocalAgentStatus) => {
    setLoaded((current) => (current?.status ? { ...current, status: change(current.status) } : current));
  }, []);

  return { loaded, loading: loaded === null || pending > 0, reload, patchStatus };
}
