"use client";

import { RefreshCw } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useCallback, useEffect, useRef, useState } from "react";
import { LocalActiveProcessesPanel } from "@/components/local-runtime/ActiveProcessesPanel";
import { LocalCommandWorkbench } from "@/components/local-runtime/CommandWorkbench";
import {
  CAPABILITY_PACKS,
  CAPABILITY_PROFILES,
  defaultDeviceName,
  defaultPacks,
  normalizePacks,
  PROFILE_TEXT_KEYS,
  resolveProfile,
  resolveSelectedPacks,
  sameSet,
} from "@/components/local-runtime/capabilities";
import { fullErrorText, shortErrorText, withTimeLimit } from "@/components/local-runtime/errors";
import { LocalMcpWorkbench } from "@/components/local-runtime/McpWorkbench";
import { type InstallSkillRequest, LocalRecommendedSkillsPanel } from "@/components/local-runtime/RecommendedSkillsPanel";
import { LocalSkillExecutionWorkbench } from "@/components/local-runtime/SkillWorkbench";
import { LocalSmitheryWorkbench } from "@/components/local-runtime/SmitheryWorkbench";
import { Badge, Button, fieldClassName, Muted, Panel, PanelHeader, Pre } from "@/components/local-runtime/ui";
import { useLocalProcessSession } from "@/components/local-runtime/useLocalProcessSession";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { toast } from "@/components/ui/toast-store";
import { API_BASE_URL, deviceApi, settingsApi } from "@/lib/api/endpoints";
import type { UserPreferences } from "@/lib/api/records";
import { formatLocalizedDateTime } from "@/lib/locale/format";
import {
  clearLocalDeviceCredentials,
  ensureLocalManagedPython,
  getLocalAgentStatus,
  installLocalSkillFromClawHub,
  isLocalAgentRuntimeAvailable,
  type LocalAgentStatus,
  type LocalCapabilitySummary,
  listLocalSkills,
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
type Prefs = { local_capability_profile?: unknown; local_enabled_capability_packs?: unknown };

function withNormalizedPacks(status: LocalAgentStatus, fallbackProfile: string): LocalAgentStatus {
  const profile = status.capability_profile || fallbackProfile;
  return { ...status, enabled_capability_packs: normalizePacks(status.enabled_capability_packs, profile) };
}

export function LocalAgentSection({ onPaired }: { onPaired?: () => void | Promise<void> }) {
  const t = useTranslations("LocalRuntime.agentSection");
  const locale = useLocale();
  const [available, setAvailable] = useState<"unknown" | "yes" | "no">("unknown");
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [warning, setWarning] = useState<string | null>(null);
  const [busyAction, setBusyAction] = useState<string | null>(null);
  const [status, setStatus] = useState<LocalAgentStatus | null>(null);
  const [skills, setSkills] = useState<LocalCapabilitySummary[]>([]);
  const [deviceName, setDeviceName] = useState(defaultDeviceName());
  const [installDeps, setInstallDeps] = useState(true);
  const [selectedProfile, setSelectedProfile] = useState("white_collar");
  const [selectedPacks, setSelectedPacks] = useState<string[]>(defaultPacks("white_collar"));
  const [refreshNonce, setRefreshNonce] = useState(0);
  const [tab, setTab] = useState<Tab>("status");
  const [pythonDetailsOpen, setPythonDetailsOpen] = useState(false);
  const generation = useRef(0);
  const statusRef = useRef(status);
  useEffect(() => {
    statusRef.current = status;
  }, [status]);

  const load = useCallback(async () => {
    generation.current += 1;
    const gen = generation.current;
    const stale = () => generation.current !== gen;
    setLoading(true);
    setLoadError(null);
    setWarning(null);
    const warnings: string[] = [];
    const addWarning = (text: string) => {
      if (!warnings.some((w) => w.includes(text))) warnings.push(text);
    };
    try {
      const isAvailable = await withTimeLimit(isLocalAgentRuntimeAvailable(), 2000, "local_runtime_availability_timeout");
      if (stale()) return;
      setAvailable(isAvailable ? "yes" : "no");
      if (!isAvailable) {
        setStatus(null);
        setSkills([]);
        return;
      }
      const [statusResult, skillsResult, prefsResult] = await Promise.allSettled([
        withTimeLimit(getLocalAgentStatus(), 5000, "local_runtime_status_timeout"),
        withTimeLimit(listLocalSkills(), 5000, "local_runtime_skills_timeout"),
        withTimeLimit(settingsApi.getPreferences() as Promise<UserPreferences & Prefs>, 5000, "local_runtime_settings_timeout"),
      ]);
      if (stale()) return;
      if (statusResult.status === "rejected") throw statusResult.reason;
      const raw = statusResult.value;
      const prefs: Prefs | null = prefsResult.status === "fulfilled" && prefsResult.value ? prefsResult.value : null;
      const list = skillsResult.status === "fulfilled" && Array.isArray(skillsResult.value) ? skillsResult.value : [];
      const profile = resolveProfile(prefs, raw.capability_profile);
      const packs = resolveSelectedPacks(prefs, raw.enabled_capability_packs, profile);
      let stored = withNormalizedPacks(raw, profile);
      setStatus(stored);
      setSkills(list);
      const device = stored.device;
      const configuredName = device?.configured ? device.name.trim() : "";
      setDeviceName(configuredName !== "" ? configuredName : defaultDeviceName(stored.platform));
      setSelectedProfile(profile);
      setSelectedPacks(packs);
      if (!prefs) addWarning(t("warnings.preferencesFallback"));
      if (stored.daemon_running && prefs && (profile !== stored.capability_profile || !sameSet(packs, stored.enabled_capability_packs))) {
        try {
          await updateLocalCapabilityPreferences({ profile, enabledPacks: packs });
          if (stale()) return;
          stored = { ...stored, capability_profile: profile, enabled_capability_packs: packs };
          setStatus(stored);
        } catch {
          addWarning(t("warnings.capabilitySyncPending"));
        }
      }
      if (skillsResult.status === "rejected") addWarning(t("warnings.skillsSlow"));
      if (stale()) return;
      setWarning(warnings.length > 0 ? warnings.join(" ") : null);
    } catch (error) {
      if (stale()) return;
      setLoadError(fullErrorText(error));
      setStatus(null);
      setSkills([]);
    } finally {
      if (!stale()) setLoading(false);
    }
  }, [t]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a load marks itself busy before it asks the daemon
    void load();
    return () => {
      generation.current += 1;
    };
  }, [load]);

  const session = useLocalProcessSession({ onProcessSettled: load });

  const busy = async (key: string, action: () => Promise<void>) => {
    setBusyAction(key);
    try {
      await action();
    } catch (error) {
      // Actions with their own failure toasts never get here; a failed start, pair, rename, disconnect or
      // save must not end without a word either.
      toast({ title: t("toasts.actionFailedTitle"), description: shortErrorText(error), variant: "destructive" });
    } finally {
      setBusyAction(null);
    }
  };

  const daemonRunning = Boolean(status?.daemon_running) && busyAction !== "stop";
  const device = status?.device ?? null;
  const paired = Boolean(device?.configured && device.deviceId);
  const currentName = paired && device && device.name.trim() !== "" ? device.name.trim() : defaultDeviceName(status?.platform);
  const trimmedName = deviceName.trim();
  const renameAllowed = paired && trimmedName !== "" && trimmedName !== currentName;
  const python = status?.managed_python ?? null;
  const pythonInstalled = Boolean(python?.installed && python.executable);
  const pythonFailed = Boolean(python?.last_error);
  const capabilitiesChanged = status !== null && (selectedProfile !== status.capability_profile || !sameSet(selectedPacks, status.enabled_capability_packs));
  const anyBusy = busyAction !== null;

  const startDaemon = () =>
    busy("start", async () => {
      if (statusRef.current?.daemon_running) return;
      await startLocalAgentService();
      await load();
      toast({ title: t("toasts.started") });
    });

  const stopDaemon = () =>
    busy("stop", async () => {
      if (statusRef.current && !statusRef.current.daemon_running) return;
      session.clearSession();
      setStatus((s) => (s ? { ...s, daemon_running: false, ws_connected: false, approval_count: 0 } : s));
      try {
        await stopLocalAgentService();
      } catch (error) {
        await load();
        throw error;
      }
      await load();
      toast({ title: t("toasts.stopped") });
    });

  const pair = () =>
    busy("pair", async () => {
      const name = trimmedName || "This Larkspan Device";
      if (!statusRef.current?.daemon_running) await startLocalAgentService();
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
      await load();
      await onPaired?.();
      toast({ title: t("toasts.pairedTitle"), description: t("toasts.pairedDescription") });
    });

  const saveName = () =>
    busy("rename-device", async () => {
      const id = statusRef.current?.device?.deviceId;
      if (!id || trimmedName === "") return;
      await deviceApi.rename(id, trimmedName);
      await updateLocalDeviceName(trimmedName);
      setStatus((s) => (s && s.device ? { ...s, device: { ...s.device, name: trimmedName } } : s));
      await onPaired?.();
      toast({ title: t("toasts.renameDeviceTitle"), description: t("toasts.renameDeviceDescription") });
    });

  const disconnect = () =>
    busy("clear", async () => {
      await clearLocalDeviceCredentials();
      await load();
      toast({ title: t("toasts.clearedDeviceTitle"), description: t("toasts.clearedDeviceDescription") });
    });

  const managedPython = () =>
    busy("managed-python", async () => {
      try {
        const result = await ensureLocalManagedPython();
        await load();
        if (result?.managed_python?.installed === true)
          toast({ title: t("toasts.managedPythonReadyTitle"), description: t("toasts.managedPythonReadyDescription") });
        else toast({ title: t("toasts.managedPythonRefreshedTitle"), description: t("toasts.managedPythonRefreshedDescription") });
      } catch (error) {
        await load();
        toast({ title: t("toasts.managedPythonFailedTitle"), description: shortErrorText(error), variant: "destructive" });
      }
    });

  const chooseProfile = (profile: string) => {
    setSelectedProfile(profile);
    if (profile !== "custom") setSelectedPacks(defaultPacks(profile));
  };
  const togglePack = (pack: string) => {
    setSelectedProfile("custom");
    setSelectedPacks((current) => (current.includes(pack) ? current.filter((p) => p !== pack) : [...current, pack]));
  };

  const saveCapabilities = () =>
    busy("save-capabilities", async () => {
      const profile = selectedProfile;
      const packs = profile === "custom" ? selectedPacks : defaultPacks(profile);
      await settingsApi.updatePreferences({ local_capability_profile: profile, local_enabled_capability_packs: packs });
      if (statusRef.current?.daemon_running) {
        await updateLocalCapabilityPreferences({ profile, enabledPacks: packs });
        await syncLocalCapabilities();
      }
      setSelectedPacks(packs);
      setStatus((s) => (s ? { ...s, capability_profile: profile, enabled_capability_packs: packs } : s));
      toast({ title: t("toasts.capabilitiesSavedTitle"), description: t("toasts.capabilitiesSavedDescription") });
    });

  // Install and setup failures go back to the recommendations panel after the page's own toast.
  const failingAction = async (key: string, action: () => Promise<void>) => {
    setBusyAction(key);
    try {
      await action();
    } finally {
      setBusyAction(null);
    }
  };

  const installSkill = async (request: InstallSkillRequest) => {
    const slug = request.slug.trim();
    if (slug === "") return;
    await failingAction(`install:${slug}`, async () => {
      try {
        await installLocalSkillFromClawHub(slug, request.installDeps ?? installDeps);
        await syncLocalCapabilities();
        await load();
        toast({ title: t("toasts.skillInstalledTitle"), description: t("toasts.skillInstalledDescription", { name: request.displayName || slug }) });
      } catch (error) {
        await load();
        toast({ title: t("toasts.skillInstallFailedTitle"), description: shortErrorText(error), variant: "destructive" });
        throw error;
      }
    });
  };

  const setupPython = async (name: string) => {
    await failingAction(`setup:${name}`, async () => {
      try {
        await setupLocalPythonSkillEnv(name);
        await load();
        toast({ title: t("toasts.pythonReadyTitle"), description: t("toasts.pythonReadyDescription", { name }) });
      } catch (error) {
        await load();
        toast({ title: t("toasts.pythonReadyFailedTitle"), description: shortErrorText(error), variant: "destructive" });
        throw error;
      }
    });
  };

  const removeSkill = (skill: LocalCapabilitySummary) => {
    const name = skill.name.trim();
    if (name === "") return;
    void busy(`uninstall:${name}`, async () => {
      try {
        await uninstallLocalSkill(name);
        await syncLocalCapabilities();
        await load();
        toast({ title: t("toasts.skillRemovedTitle"), description: t("toasts.skillRemovedDescription", { name: skill.label || name }) });
      } catch (error) {
        await load();
        toast({ title: t("toasts.skillRemoveFailedTitle"), description: shortErrorText(error), variant: "destructive" });
      }
    });
  };

  const afterRegistryInstall = async () => {
    setRefreshNonce((n) => n + 1);
    await load();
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
        <Button className="mt-4" onClick={() => void load()}>
          {t("buttons.reloadLocalRuntime")}
        </Button>
      </Panel>
    );
  }

  const daemonLabel =
    busyAction === "stop"
      ? t("status.daemonLabels.stopping")
      : status
        ? status.daemon_running
          ? t("status.daemonLabels.running")
          : t("status.daemonLabels.stopped")
        : t("status.daemonLabels.unknown");
  const date = (value: string | null | undefined) =>
    value ? (formatLocalizedDateTime(value, locale, { dateStyle: "medium", timeStyle: "short" }) ?? value) : "";
  const pythonBadge = python?.installing
    ? t("managedPython.badges.installing")
    : pythonInstalled
      ? t("managedPython.badges.installed")
      : pythonFailed
        ? t("managedPython.badges.failed")
        : t("managedPython.badges.notInstalled");
  const pythonFolder = python?.path || (status?.state_dir ? `${status.state_dir}/runtimes/python/current` : "~/.larkspan/runtimes/python/current");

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
        <Panel>
          <div className="flex flex-wrap items-center gap-3">
            <Badge tone={busyAction === "stop" ? "amber" : status?.daemon_running ? "emerald" : "slate"}>
              <span data-testid="daemon-label">{daemonLabel}</span>
            </Badge>
            <span className="text-sm text-muted">
              {t("status.daemonMeta", {
                port: status?.daemon_port ?? t("status.portUnassigned"),
                skills: status?.skill_count ?? 0,
                approvals: status?.approval_count ?? 0,
              })}
            </span>
          </div>
          <div className="mt-4 flex flex-wrap gap-2">
            <Button
              variant="primary"
              data-testid="daemon-start"
              disabled={daemonRunning || anyBusy}
              busy={busyAction === "start"}
              onClick={() => void startDaemon()}
            >
              {t("buttons.startDaemon")}
            </Button>
            <Button
              variant="danger"
              data-testid="daemon-stop"
              disabled={!daemonRunning || anyBusy}
              busy={busyAction === "stop"}
              onClick={() => void stopDaemon()}
            >
              {t("buttons.stopDaemon")}
            </Button>
            <Button disabled={anyBusy} onClick={() => void load()}>
              <RefreshCw className={cn("h-4 w-4", loading && "animate-spin")} aria-hidden />
              {t("buttons.refreshStatus")}
            </Button>
            <Button disabled={anyBusy} onClick={() => void syncLocalCapabilities().catch(() => undefined)}>
              {t("buttons.syncCapabilities")}
            </Button>
          </div>
        </Panel>
        <Panel testId="pair-card">
          <PanelHeader
            title={t("pair.title")}
            aside={<Badge tone={paired ? "emerald" : "slate"}>{paired ? t("pair.badges.paired") : t("pair.badges.unpaired")}</Badge>}
          />
          <div className="flex flex-wrap gap-2">
            <input
              data-testid="device-name-input"
              className={cn(fieldClassName, "max-w-sm flex-1")}
              value={deviceName}
              placeholder={t("pair.deviceNamePlaceholder")}
              onChange={(e) => setDeviceName(e.target.value)}
            />
            {paired ? (
              <Button variant="primary" disabled={!renameAllowed || anyBusy} busy={busyAction === "rename-device"} onClick={() => void saveName()}>
                {t("pair.actions.saveName")}
              </Button>
            ) : (
              <Button variant="primary" data-testid="pair-device" disabled={anyBusy} busy={busyAction === "pair"} onClick={() => void pair()}>
                {t("pair.actions.pairDevice")}
              </Button>
            )}
            <Button variant="danger" disabled={!status?.device_configured || anyBusy} busy={busyAction === "clear"} onClick={() => void disconnect()}>
              {t("pair.actions.disconnectDevice")}
            </Button>
          </div>
          <p data-testid="pair-status" className="mt-3 text-sm text-muted">
            {t("pair.currentStatus.label")}
            {paired ? t("pair.currentStatus.paired") : status?.device_configured ? t("pair.currentStatus.configured") : t("pair.currentStatus.unconfigured")}
            {paired ? `${t("pair.currentStatus.currentNamePrefix")}${currentName}` : ""}
            {t("pair.currentStatus.wsPrefix")}
            {status?.ws_connected ? t("pair.currentStatus.wsConnected") : t("pair.currentStatus.wsDisconnected")}。
          </p>
        </Panel>
      </div>

      <div hidden={tab !== "capabilities"} className="grid gap-4">
        <Panel testId="managed-python">
          <PanelHeader
            title={t("managedPython.title")}
            aside={
              <>
                <Badge tone={python?.installing ? "sky" : pythonInstalled ? "emerald" : pythonFailed ? "red" : "slate"}>{pythonBadge}</Badge>
                {python?.proxy_configured ? <Badge tone="slateLight">{t("managedPython.proxyDetected")}</Badge> : null}
              </>
            }
          />
          <div className="flex flex-wrap gap-2">
            <Button variant="primary" disabled={anyBusy} onClick={() => void managedPython()}>
              <RefreshCw className={cn("h-4 w-4", busyAction === "managed-python" && "animate-spin")} aria-hidden />
              {pythonInstalled
                ? t("managedPython.actions.check")
                : pythonFailed
                  ? t("managedPython.actions.retryDownload")
                  : t("managedPython.actions.install")}
            </Button>
            <Button variant="ghost" aria-expanded={pythonDetailsOpen} onClick={() => setPythonDetailsOpen((open) => !open)}>
              {pythonDetailsOpen ? t("managedPython.collapse") : t("managedPython.expand")}
            </Button>
          </div>
          {pythonDetailsOpen ? (
            <div className="mt-3 grid gap-1.5 text-sm break-all">
              <p className="font-mono text-xs text-ink">{pythonFolder}</p>
              <p className="font-mono text-xs text-ink">{python?.executable || t("managedPython.labels.executableMissing")}</p>
              <p className="text-ink">{python?.asset_name || python?.release_tag || t("managedPython.labels.notInstalled")}</p>
              {python?.target_triple ? <p className="text-xs text-muted">{python.target_triple}</p> : null}
              <p className="text-muted">
                {python?.proxy_configured
                  ? `${python.proxy_source || t("managedPython.proxySourceFallback")}: ${python.proxy_url || t("managedPython.proxyConfigured")}`
                  : t("managedPython.noProxyConfigured")}
              </p>
              {python?.installed_at ? <p className="text-muted">{t("managedPython.installedAt", { value: date(python.installed_at) })}</p> : null}
              {pythonFailed ? (
                <div className="grid gap-1 rounded-lg border border-danger/30 bg-danger/10 p-3 text-danger">
                  <p className="font-semibold">{t("managedPython.lastFailureTitle")}</p>
                  <p>{python?.last_error}</p>
                  {python?.last_error_hint ? <p>{python.last_error_hint}</p> : null}
                  {python?.last_error_at ? <p>{t("managedPython.failedAt", { value: date(python.last_error_at) })}</p> : null}
                  {python?.last_error_details ? <Pre>{python.last_error_details}</Pre> : null}
                </div>
              ) : !pythonInstalled ? (
                <Muted>{t("managedPython.notInstalledHint")}</Muted>
              ) : null}
            </div>
          ) : null}
        </Panel>
        <Panel testId="capabilities-card">
          <PanelHeader
            title={t("capabilities.title")}
            aside={
              <Button
                variant="primary"
                data-testid="save-capabilities"
                disabled={!capabilitiesChanged || anyBusy}
                busy={busyAction === "save-capabilities"}
                onClick={() => void saveCapabilities()}
              >
                {t("capabilities.save")}
              </Button>
            }
          />
          <div className="grid gap-2 sm:grid-cols-3">
            {CAPABILITY_PROFILES.map((profile) => (
              <button
                key={profile}
                type="button"
                aria-pressed={selectedProfile === profile}
                data-testid={`profile-${profile}`}
                onClick={() => chooseProfile(profile)}
                className={cn("grid gap-1 rounded-xl border p-3 text-left", selectedProfile === profile ? "border-brand bg-brand/10" : "border-line")}
              >
                <span className="font-semibold text-ink">{t(`capabilities.profile.${PROFILE_TEXT_KEYS[profile]}.label`)}</span>
                <span className="text-xs text-muted">{t(`capabilities.profile.${PROFILE_TEXT_KEYS[profile]}.description`)}</span>
              </button>
            ))}
          </div>
          <div className="mt-4 grid gap-2 sm:grid-cols-2">
            {CAPABILITY_PACKS.map((pack) => (
              <label key={pack.id} className="flex items-start gap-3 rounded-xl border border-line p-3">
                <input
                  type="checkbox"
                  className="mt-1"
                  data-testid={`pack-${pack.id}`}
                  checked={selectedPacks.includes(pack.id)}
                  onChange={() => togglePack(pack.id)}
                />
                <span className="grid min-w-0 gap-0.5">
                  <span className="flex items-center gap-2 font-medium text-ink">
                    {t(`capabilities.packs.${pack.id}.label`)}
                    <Badge tone={pack.level === "P1" ? "sky" : "amber"}>{pack.level}</Badge>
                  </span>
                  <span className="text-xs text-muted">{t(`capabilities.packs.${pack.id}.description`)}</span>
                </span>
              </label>
            ))}
          </div>
          <div className="mt-5 border-t border-line pt-5">
            <LocalRecommendedSkillsPanel
              enabledCapabilityPacks={selectedPacks}
              skills={skills}
              installDeps={installDeps}
              busy={anyBusy}
              managedPythonInstalled={pythonInstalled}
              onInstallDepsChange={setInstallDeps}
              onInstallSkill={installSkill}
              onSetupPython={setupPython}
            />
          </div>
        </Panel>
        <Panel testId="installed-skills">
          <PanelHeader title={t("installedSkills.title")} />
          {skills.length === 0 ? (
            <Muted>{t("installedSkills.empty")}</Muted>
          ) : (
            <ul className="grid gap-2">
              {skills.map((skill) => {
                const kind = skill.runtime?.kind;
                const readiness = skill.runtime?.readiness;
                return (
                  <li key={skill.name} data-testid="installed-skill" className="flex flex-wrap items-start gap-3 rounded-xl border border-line p-3">
                    <div className="grid min-w-0 flex-1 basis-48 gap-0.5">
                      <span className="flex flex-wrap items-center gap-2 font-medium text-ink">
                        {skill.label || skill.name}
                        <Badge tone={skill.enabled ? "emerald" : "slate"}>{skill.enabled ? "enabled" : "disabled"}</Badge>
                      </span>
                      <span className="text-xs text-muted">{skill.description || skill.name}</span>
                      {readiness === "ready" && kind !== "knowledge" ? (
                        <span className="text-xs text-emerald-700 dark:text-emerald-300">{t("installedSkills.ready")}</span>
                      ) : null}
                      {kind === "knowledge" ? <span className="text-xs text-muted">{t("installedSkills.knowledgeSkill")}</span> : null}
                    </div>
                    <div className="flex flex-wrap gap-2">
                      {kind === "python" && readiness === "needs_setup" ? (
                        <Button disabled={anyBusy} onClick={() => void setupPython(skill.name).catch(() => undefined)}>
                          {t("installedSkills.setupPython")}
                        </Button>
                      ) : null}
                      <Button variant="danger" disabled={anyBusy} busy={busyAction === `uninstall:${skill.name.trim()}`} onClick={() => removeSkill(skill)}>
                        {t("installedSkills.remove")}
                      </Button>
                    </div>
                  </li>
                );
              })}
            </ul>
          )}
        </Panel>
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
