"use client";

// The local agent section's actions: the daemon, this device's pairing and name, the capability choice
// and the skills. Each runs in the busy slot of `useAgentAction` and reloads the status where the
// daemon's state changed; the form's saved values go back to the form, so the next load keeps them.
import { useTranslations } from "next-intl";
import { defaultPacks } from "@/components/local-runtime/capabilities";
import type { InstallSkillRequest } from "@/components/local-runtime/RecommendedSkillsPanel";
import { useAgentAction } from "@/components/local-runtime/useAgentAction";
import { usePress } from "@/lib/requests/press";
import type { AgentForm } from "@/components/local-runtime/useAgentForm";
import type { LocalProcessSession } from "@/components/local-runtime/useLocalProcessSession";
import { toast } from "@/components/ui/toast-store";
import { API_BASE_URL, deviceApi, settingsApi } from "@/lib/api/endpoints";
import {
  clearLocalDeviceCredentials,
  ensureLocalManagedPython,
  getLocalAgentStatus,
  installLocalSkillFromClawHub,
  type LocalAgentStatus,
  type LocalCapabilitySummary,
  setLocalDeviceCredentials,
  setupLocalPythonSkillEnv,
  startLocalAgentService,
  stopLocalAgentService,
  syncLocalCapabilities,
  uninstallLocalSkill,
  updateLocalCapabilityPreferences,
  updateLocalDeviceName,
} from "@/lib/native/local-agent";
import { useRequests } from "@/lib/requests/hooks";
import { PAIRED_DEVICES_KEY } from "@/lib/requests/keys";

const CLIENT_VERSION = "0.0.10";

export type AgentActionsInput = {
  status: LocalAgentStatus | null;
  reload: () => Promise<void>;
  patchStatus: (change: (status: LocalAgentStatus) => LocalAgentStatus) => void;
  form: AgentForm;
  installDeps: boolean;
  session: Pick<LocalProcessSession, "clearSession">;
  onPaired?: () => void | Promise<void>;
};

export function useAgentActions({ status, reload, patchStatus, form, installDeps, session, onPaired }: AgentActionsInput) {
  const t = useTranslations("LocalRuntime.agentSection");
  const requests = useRequests();
  const { busyAction, runAction, press } = useAgentAction(reload);
  const trimmedName = form.deviceName.trim();

  const start = press("start", async () => {
    if (status?.daemon_running) return;
    await startLocalAgentService();
    await reload();
    toast({ title: t("toasts.started") });
  });

  const stop = press(
    "stop",
    async () => {
      if (status && !status.daemon_running) return;
      session.clearSession();
      patchStatus((s) => ({ ...s, daemon_running: false, ws_connected: false, approval_count: 0 }));
      await stopLocalAgentService();
      await reload();
      toast({ title: t("toasts.stopped") });
    },
    { reloadOnFailure: true },
  );

  // The plain sync takes no busy slot, but its failure is said like any other.
  const sync = usePress(() => runAction("sync", () => syncLocalCapabilities().then(() => undefined), { unkeyed: true })).press();

  const pair = press("pair", async () => {
    const name = trimmedName || "This Larkspan Device";
    if (!status?.daemon_running) await startLocalAgentService();
    const fresh = await getLocalAgentStatus();
    const fingerprint = fresh.device?.fingerprint?.trim() ?? "";
    const fingerprintVersion = fresh.device?.fingerprintVersion?.trim() ?? "";
    if (fingerprint === "" || fingerprintVersion === "") throw new Error("local_device_fingerprint_unavailable");
    const platform = fresh.platform || "desktop";
    const reply = (await deviceApi.pair({
      name,
      platform,
      device_family: platform,
      client_version: CLIENT_VERSION,
      device_fingerprint: fingerprint,
      device_fingerprint_version: fingerprintVersion,
      metadata: { managed_by: "vantel-app-native", source: "settings_page", device_identity_strategy: "stable_device_fingerprint" },
    })) as {
      device: { id: string; name?: string; platform?: string | null; device_family?: string | null; client_version?: string | null };
      device_token: string;
    };
    const paired = reply.device;
    const extra: Record<string, unknown> = { name: paired.name ?? name };
    if (paired.platform) extra.platform = paired.platform;
    if (paired.device_family) extra.deviceFamily = paired.device_family;
    if (paired.client_version) extra.clientVersion = paired.client_version;
    await setLocalDeviceCredentials(API_BASE_URL, paired.id, reply.device_token, extra);
    form.dispatch({ type: "saved", values: { deviceName: name } });
    await syncLocalCapabilities();
    await reload();
    await onPaired?.();
    toast({ title: t("toasts.pairedTitle"), description: t("toasts.pairedDescription") });
  });

  const saveName = press("rename-device", async () => {
    const id = status?.device?.deviceId;
    if (!id || trimmedName === "") return;
    // Under the paired devices' key: a refresh of the device list already out is asked again after it.
    const renamed = await requests.write(PAIRED_DEVICES_KEY, (signal) => deviceApi.rename(id, trimmedName, { signal }));
    if (renamed.status === "error") throw renamed.error;
    await updateLocalDeviceName(trimmedName);
    patchStatus((s) => (s.device ? { ...s, device: { ...s.device, name: trimmedName } } : s));
    form.dispatch({ type: "saved", values: { deviceName: trimmedName } });
    await onPaired?.();
    toast({ title: t("toasts.renameDeviceTitle"), description: t("toasts.renameDeviceDescription") });
  });

  const disconnect = press("clear", async () => {
    await clearLocalDeviceCredentials();
    await reload();
    toast({ title: t("toasts.clearedDeviceTitle"), description: t("toasts.clearedDeviceDescription") });
  });

  const managedPython = press(
    "managed-python",
    async () => {
      const result = await ensureLocalManagedPython();
      await reload();
      if (result?.managed_python?.installed === true)
        toast({ title: t("toasts.managedPythonReadyTitle"), description: t("toasts.managedPythonReadyDescription") });
      else toast({ title: t("toasts.managedPythonRefreshedTitle"), description: t("toasts.managedPythonRefreshedDescription") });
    },
    { failureTitle: "toasts.managedPythonFailedTitle", reloadOnFailure: true },
  );

  const saveCapabilities = press("save-capabilities", async () => {
    const profile = form.profile;
    const packs = profile === "custom" ? form.packs : defaultPacks(profile);
    await settingsApi.updatePreferences({ local_capability_profile: profile, local_enabled_capability_packs: packs });
    if (status?.daemon_running) {
      await updateLocalCapabilityPreferences({ profile, enabledPacks: packs });
      await syncLocalCapabilities();
    }
    form.dispatch({ type: "saved", values: { profile, packs } });
    patchStatus((s) => ({ ...s, capability_profile: profile, enabled_capability_packs: packs }));
    toast({ title: t("toasts.capabilitiesSavedTitle"), description: t("toasts.capabilitiesSavedDescription") });
  });

  // Install and setup failures also go back to their caller, which marks its row.
  const installSkill = async (request: InstallSkillRequest) => {
    const slug = request.slug.trim();
    if (slug === "") return;
    await runAction(
      `install:${slug}`,
      async () => {
        await installLocalSkillFromClawHub(slug, request.installDeps ?? installDeps);
        await syncLocalCapabilities();
        await reload();
        toast({ title: t("toasts.skillInstalledTitle"), description: t("toasts.skillInstalledDescription", { name: request.displayName || slug }) });
      },
      { failureTitle: "toasts.skillInstallFailedTitle", reloadOnFailure: true, rethrow: true },
    );
  };

  const setupPythonAction = (name: string) => async () => {
    await setupLocalPythonSkillEnv(name);
    await reload();
    toast({ title: t("toasts.pythonReadyTitle"), description: t("toasts.pythonReadyDescription", { name }) });
  };
  const setupPython = (name: string) =>
    runAction(`setup:${name}`, setupPythonAction(name), { failureTitle: "toasts.pythonReadyFailedTitle", reloadOnFailure: true, rethrow: true });
  // The installed skill's own button: its failure is the toast alone.
  const setupPythonPress = (name: string) =>
    press(`setup:${name}`, setupPythonAction(name), { failureTitle: "toasts.pythonReadyFailedTitle", reloadOnFailure: true });

  const removeSkill = (skill: LocalCapabilitySummary) => {
    const name = skill.name.trim();
    return press(
      `uninstall:${name}`,
      async () => {
        if (name === "") return;
        await uninstallLocalSkill(name);
        await syncLocalCapabilities();
        await reload();
        toast({ title: t("toasts.skillRemovedTitle"), description: t("toasts.skillRemovedDescription", { name: skill.label || name }) });
      },
      { failureTitle: "toasts.skillRemoveFailedTitle", reloadOnFailure: true },
    );
  };

  return {
    busyAction,
    status: { start, stop, refresh: () => void reload(), sync, pair, saveName, disconnect },
    capabilities: { managedPython, saveCapabilities, installSkill, setupPython, setupPythonPress, removeSkill },
  };
}
