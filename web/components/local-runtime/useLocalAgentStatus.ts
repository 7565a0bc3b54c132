"use client";

import { useCallback, useEffect, useRef, useState } from "react";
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

type Done = AgentStatusLoad & { key: number };

// The section's status as a keyed load: each reload takes the next key, the effect loads for the key in
// force and its clean-up drops an older load's answer, so the newest reload wins. `reload()` settles
// once a load at least as new as it has been applied. `patchStatus` changes the shown status in place
// (an action's known outcome) until the next load.
export function useLocalAgentStatus() {
  const [key, setKey] = useState(0);
  const [done, setDone] = useState<Done | null>(null);
  const lastKey = useRef(0);
  const waiting = useRef(new Map<number, () => void>());

  useEffect(() => {
    let current = true;
    void loadAgentStatus(() => !current).then((result) => {
      if (current) setDone({ ...result, key });
    });
    return () => {
      current = false;
    };
  }, [key]);

  useEffect(() => {
    if (!done) return;
    for (const [waitKey, settle] of waiting.current)
      if (waitKey <= done.key) {
        waiting.current.delete(waitKey);
        settle();
      }
  }, [done]);

  const reload = useCallback(
    () =>
      new Promise<void>((settle) => {
        lastKey.current += 1;
        waiting.current.set(lastKey.current, settle);
        setKey(lastKey.current);
      }),
    [],
  );

  const patchStatus = useCallback((change: (status: LocalAgentStatus) => LocalAgentStatus) => {
    setDone((current) => (current?.status ? { ...current, status: change(current.status) } : current));
  }, []);

  return { loaded: done, loading: done?.key !== key, reload, patchStatus };
}
