"use client";

import { useTranslations } from "next-intl";
import { useState } from "react";
import { LocalActiveProcessesPanel } from "@/components/local-runtime/ActiveProcessesPanel";
import { AgentCapabilitiesTab } from "@/components/local-runtime/AgentCapabilitiesTab";
import { AgentStatusTab } from "@/components/local-runtime/AgentStatusTab";
import { defaultPacks } from "@/components/local-runtime/capabilities";
import { LocalCommandWorkbench } from "@/components/local-runtime/CommandWorkbench";
import { LocalMcpWorkbench } from "@/components/local-runtime/McpWorkbench";
import type { InstallSkillRequest } from "@/components/local-runtime/RecommendedSkillsPanel";
import { LocalSkillExecutionWorkbench } from "@/components/local-runtime/SkillWorkbench";
import { LocalSmitheryWorkbench } from "@/components/local-runtime/SmitheryWorkbench";
import { Button, Muted, Panel, PanelHeader, Pre } from "@/components/local-runtime/ui";
import { useAgentAction } from "@/components/local-runtime/useAgentAction";
import { useLocalAgentStatus } from "@/components/local-runtime/useLocalAgentStatus";
import { useLocalProcessSession } from "@/components/local-runtime/useLocalProcessSession";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { toast } from "@/components/ui/toast-store";
import { API_BASE_URL, deviceApi, settingsApi } from "@/lib/api/endpoints";
import {
  clearLocalDeviceCredentials,
  ensureLocalManagedPython,
  getLocalAgentStatus,
  installLocalSkillFromClawHub,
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
import { LOCAL_AGENT_DEBUG_ENABLED } from "@/lib/native/local-process";

const CLIENT_VERSION = "0.0.10";

type Tab = "status" | "capabilities" | "workbench";

export function LocalAgentSection({ onPaired }: { onPaired?: () => void | Promise<void> }) {
  const t = useTranslations("LocalRuntime.agentSection");
  const { loaded, loading, reload, patchStatus } = useLocalAgentStatus();
  const { busyAction, runAction } = useAgentAction(reload);
  const [deviceName, setDeviceName] = useState("");
  const [installDeps, setInstallDeps] = useState(true);
  const [selectedProfile, setSelectedProfile] = useState("white_collar");
  const [selectedPacks, setSelectedPacks] = useState<string[]>(defaultPacks("white_collar"));
  const [refreshNonce, setRefreshNonce] = useState(0);
  const [tab, setTab] = useState<Tab>("status");

  // Each load sets the form's device name, profile and packs once, when its answer arrives.
  const [formFrom, setFormFrom] = useState<number | null>(null);
  if (loaded && loaded.key !== formFrom) {
    setFormFrom(loaded.key);
    if (loaded.form) {
      setDeviceName(loaded.form.deviceName);
      setSelectedProfile(loaded.form.profile);
      setSelectedPacks(loaded.form.packs);
    }
  }

  const status = loaded?.status ?? null;
  const skills = loaded?.skills ?? [];
  // A reload clears the last load's failure and warnings until it answers.
  const loadError = loading ? null : (loaded?.error ?? null);
  const warning = loading || !loaded?.warnings.length ? null : loaded.warnings.map((key) => t(`warnings.${key}`)).join(" ");
  const available = loaded?.available ?? "unknown";

  const session = useLocalProcessSession({ onProcessSettled: reload });

  const daemonRunning = Boolean(status?.daemon_running) && busyAction !== "stop";
  const trimmedName = deviceName.trim();

  const startDaemon = () =>
    void runAction("start", async () => {
      if (status?.daemon_running) return;
      await startLocalAgentService();
      await reload();
      toast({ title: t("toasts.started") });
    });

  const stopDaemon = () =>
    void runAction(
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
  const sync = () => void runAction("sync", () => syncLocalCapabilities().then(() => undefined), { unkeyed: true });

  const pair = () =>
    void runAction("pair", async () => {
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
      await syncLocalCapabilities();
      await reload();
      await onPaired?.();
      toast({ title: t("toasts.pairedTitle"), description: t("toasts.pairedDescription") });
    });

  const saveName = () =>
    void runAction("rename-device", async () => {
      const id = status?.device?.deviceId;
      if (!id || trimmedName === "") return;
      await deviceApi.rename(id, trimmedName);
      await updateLocalDeviceName(trimmedName);
      patchStatus((s) => (s.device ? { ...s, device: { ...s.device, name: trimmedName } } : s));
      await onPaired?.();
      toast({ title: t("toasts.renameDeviceTitle"), description: t("toasts.renameDeviceDescription") });
    });

  const disconnect = () =>
    void runAction("clear", async () => {
      await clearLocalDeviceCredentials();
      await reload();
      toast({ title: t("toasts.clearedDeviceTitle"), description: t("toasts.clearedDeviceDescription") });
    });

  const managedPython = () =>
    void runAction(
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

  const chooseProfile = (profile: string) => {
    setSelectedProfile(profile);
    if (profile !== "custom") setSelectedPacks(defaultPacks(profile));
  };
  const togglePack = (pack: string) => {
    setSelectedProfile("custom");
    setSelectedPacks((current) => (current.includes(pack) ? current.filter((p) => p !== pack) : [...current, pack]));
  };

  const saveCapabilities = () =>
    void runAction("save-capabilities", async () => {
      const profile = selectedProfile;
      const packs = profile === "custom" ? selectedPacks : defaultPacks(profile);
      await settingsApi.updatePreferences({ local_capability_profile: profile, local_enabled_capability_packs: packs });
      if (status?.daemon_running) {
        await updateLocalCapabilityPreferences({ profile, enabledPacks: packs });
        await syncLocalCapabilities();
      }
      setSelectedPacks(packs);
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

  const setupPython = (name: string) =>
    runAction(
      `setup:${name}`,
      async () => {
        await setupLocalPythonSkillEnv(name);
        await reload();
        toast({ title: t("toasts.pythonReadyTitle"), description: t("toasts.pythonReadyDescription", { name }) });
      },
      { failureTitle: "toasts.pythonReadyFailedTitle", reloadOnFailure: true, rethrow: true },
    );

  const removeSkill = (skill: LocalCapabilitySummary) => {
    const name = skill.name.trim();
    if (name === "") return;
    void runAction(
      `uninstall:${name}`,
      async () => {
        await uninstallLocalSkill(name);
        await syncLocalCapabilities();
        await reload();
        toast({ title: t("toasts.skillRemovedTitle"), description: t("toasts.skillRemovedDescription", { name: skill.label || name }) });
      },
      { failureTitle: "toasts.skillRemoveFailedTitle", reloadOnFailure: true },
    );
  };

  const afterRegistryInstall = async () => {
    setRefreshNonce((n) => n + 1);
    await reload();
  };

  if (loading && !status && !loadError) {
    return (
      <Panel testId="local-agent-loading">
        <PanelHeader title={t("loadingState.title")} description={t("loadingState.description")} />
        <p className="flex items-center gap-2 text-sm text-muted">
          <Spinner className="h-4 w-4" /> {t("loadingState.loading")}
        </p>
      </Panel>
    );
  }

  if (available === "no" || loadError) {
    return (
      <Panel testId="local-agent-unavailable">
        <PanelHeader
          title={t("unavailable.title")}
          description={LOCAL_AGENT_DEBUG_ENABLED ? t("unavailable.debugDescription") : t("unavailable.description")}
        />
        <p className="text-sm text-ink">{available === "yes" ? t("unavailable.statusReadFailed") : t("unavailable.notDetected")}</p>
        {loadError ? <Pre className="mt-3">{loadError}</Pre> : <Muted className="mt-3">{t("unavailable.pairingHidden")}</Muted>}
        <Button className="mt-4" onClick={() => void reload()}>
          {t("buttons.reloadLocalRuntime")}
        </Button>
      </Panel>
    );
  }

  const tabButton = (id: Tab, label: string) => (
    <button
      key={id}
      type="button"
      role="tab"
      aria-selected={tab === id}
      data-testid={`agent-tab-${id}`}
      onClick={() => setTab(id)}
      className={cn(
        "rounded-lg px-3.5 py-1.5 text-sm font-medium transition",
        tab === id ? "bg-surface-strong text-ink shadow-sm" : "text-muted hover:text-ink",
      )}
    >
      {label}
    </button>
  );

  return (
    <div className="grid min-w-0 gap-4" data-testid="local-agent-section">
      {warning ? (
        <p className="rounded-xl border border-amber-300/60 bg-amber-50 px-4 py-3 text-sm whitespace-pre-line text-amber-800 dark:bg-amber-500/10 dark:text-amber-200">
          {warning}
        </p>
      ) : null}
      <div role="tablist" className="flex w-fit max-w-full flex-wrap gap-1 rounded-xl border border-line bg-black/[0.03] p-1 dark:bg-white/[0.04]">
        {tabButton("status", t("tabs.status"))}
        {tabButton("capabilities", t("tabs.capabilities"))}
        {tabButton("workbench", t("tabs.workbench"))}
      </div>

      <div hidden={tab !== "status"} className="grid gap-4">
        <AgentStatusTab
          status={status}
          busyAction={busyAction}
          loading={loading}
          daemonRunning={daemonRunning}
          deviceName={deviceName}
          onDeviceName={setDeviceName}
          actions={{ start: startDaemon, stop: stopDaemon, refresh: () => void reload(), sync, pair, saveName, disconnect }}
        />
      </div>

      <div hidden={tab !== "capabilities"} className="grid gap-4">
        <AgentCapabilitiesTab
          status={status}
          skills={skills}
          busyAction={busyAction}
          selectedProfile={selectedProfile}
          selectedPacks={selectedPacks}
          installDeps={installDeps}
          onInstallDeps={setInstallDeps}
          onChooseProfile={chooseProfile}
          onTogglePack={togglePack}
          actions={{ managedPython, saveCapabilities, installSkill, setupPython, removeSkill }}
        />
      </div>

      <div hidden={tab !== "workbench"} className="grid gap-4">
        <LocalSkillExecutionWorkbench daemonRunning={daemonRunning} skills={skills} session={session} />
        <LocalSmitheryWorkbench daemonRunning={daemonRunning} onInstalled={afterRegistryInstall} />
        <LocalMcpWorkbench daemonRunning={daemonRunning} refreshNonce={refreshNonce} />
        <LocalCommandWorkbench daemonRunning={daemonRunning} session={session} />
        <LocalActiveProcessesPanel daemonRunning={daemonRunning} attachedProcessId={session.processId} onAttachProcess={session.attachToProcess} />
      </div>
    </div>
  );
}
