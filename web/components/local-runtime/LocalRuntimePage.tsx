"use client";

import { useTranslations } from "next-intl";
import { useCallback, useEffect, useRef, useState } from "react";
import { AuthGuard } from "@/components/auth/AuthGuard";
import { useQuery } from "@/components/auth/QueryProbe";
import { AgentReplayDebugSection } from "@/components/local-runtime/AgentReplayDebugSection";
import { DeviceManagementSection } from "@/components/local-runtime/DeviceManagementSection";
import { LocalAgentDebugSection } from "@/components/local-runtime/LocalAgentDebugSection";
import { LocalAgentSection } from "@/components/local-runtime/LocalAgentSection";
import { SettingsDetailShell } from "@/components/local-runtime/SettingsDetailShell";
import { Button } from "@/components/local-runtime/ui";
import { usePairedDevices } from "@/components/local-runtime/usePairedDevices";
import { useLocalRuntimeMonitor } from "@/components/local-runtime/useLocalRuntimeMonitor";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { useTabList } from "@/components/ui/tab-list";
import { isLocalAgentRuntimeAvailable } from "@/lib/native/local-agent";
import { LOCAL_AGENT_DEBUG_ENABLED } from "@/lib/native/local-process";

type PageTab = "local-runtime" | "devices";
const PAGE_TABS: readonly PageTab[] = ["local-runtime", "devices"];

function LocalRuntimeContent() {
  const t = useTranslations("LocalRuntime.page");
  const [available, setAvailable] = useState<"unknown" | "yes" | "no">("unknown");
  const [tab, setTab] = useState<PageTab>("devices");
  const [query, probe] = useQuery();
  const tabParam = query?.get("tab") ?? null;
  const alive = useRef(true);
  const devices = usePairedDevices();
  const monitor = useLocalRuntimeMonitor(tab === "devices" && available === "yes");

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (query === null) return;
    let current = true;
    isLocalAgentRuntimeAvailable().then(
      (yes) => {
        if (!current || !alive.current) return;
        setAvailable(yes ? "yes" : "no");
        setTab(yes && tabParam !== "devices" ? "local-runtime" : "devices");
      },
      (error: unknown) => {
        console.error("Failed to detect local runtime availability:", error);
        if (!current || !alive.current) return;
        setAvailable("no");
        setTab("devices");
      },
    );
    return () => {
      current = false;
    };
  }, [query, tabParam]);

  const { loadDevices } = devices;
  const reloadDevicesQuietly = useCallback(() => loadDevices(true), [loadDevices]);

  const tabs = useTabList({ tabs: PAGE_TABS, value: tab, onSelect: setTab });
  const tabButton = (id: PageTab, label: string) => (
    <button
      {...tabs.tab(id)}
      data-testid={`page-tab-${id}`}
      className={cn(
        "flex-1 rounded-lg px-4 py-2 text-sm font-semibold transition sm:flex-none",
        tab === id ? "bg-brand text-on-brand" : "text-muted hover:text-ink",
      )}
    >
      {label}
    </button>
  );

  const localRuntime = (
    <>
      {LOCAL_AGENT_DEBUG_ENABLED ? <LocalAgentDebugSection /> : null}
      <LocalAgentSection onPaired={reloadDevicesQuietly} />
    </>
  );
  const devicesView = devices.devicesLoading ? (
    <p className="flex items-center gap-2 text-sm text-muted" data-testid="devices-loading">
      <Spinner className="h-4 w-4" /> {t("devicesLoading")}
    </p>
  ) : devices.devicesError ? (
    <div className="grid justify-items-start gap-3" data-testid="devices-error">
      <p className="text-sm text-danger">{devices.devicesError}</p>
      <Button onClick={() => void devices.loadDevices(false)}>{t("retry")}</Button>
    </div>
  ) : (
    <DeviceManagementSection
      devices={devices.devices}
      deviceRunsById={devices.deviceRunsById}
      localMonitor={monitor}
      onRename={devices.renameDevice}
      onDelete={devices.deleteDevice}
      onLoadRuns={devices.loadDeviceRuns}
      onResolveRunApproval={devices.resolveRunApproval}
      onResolveLocalApproval={monitor.resolveApproval}
      onRefresh={() => {
        void devices.loadDevices(true);
        void monitor.refresh();
      }}
      isRefreshing={devices.isRefreshingDevices}
      loadingRunsDeviceId={devices.loadingRunsDeviceId}
      busyRunApprovalId={devices.busyRunApprovalId}
    />
  );

  return (
    <SettingsDetailShell title={t("title")} contentClassName="max-w-5xl local-runtime-theme">
      {probe}
      {LOCAL_AGENT_DEBUG_ENABLED ? <AgentReplayDebugSection /> : null}
      {available === "unknown" ? <p className="animate-pulse text-sm text-muted">{t("detectingRuntime")}</p> : null}
      {available === "yes" ? (
        <>
          <div {...tabs.list} aria-label={t("tabsAriaLabel")} className="flex w-full gap-1 rounded-xl border border-line bg-surface p-1 sm:w-fit">
            {tabButton("local-runtime", t("tabs.localRuntime"))}
            {tabButton("devices", t("tabs.devices"))}
          </div>
          <div {...tabs.panel("local-runtime")} className="grid min-w-0 gap-5">
            {tab === "local-runtime" ? localRuntime : null}
          </div>
          <div {...tabs.panel("devices")} className="grid min-w-0 gap-5">
            {tab === "devices" ? devicesView : null}
          </div>
        </>
      ) : null}
      {/* Without the local runtime the page is the devices alone, with no tabs. */}
      {available === "no" ? devicesView : null}
    </SettingsDetailShell>
  );
}

export function LocalRuntimePage() {
  return (
    <AuthGuard>
      <LocalRuntimeContent />
    </AuthGuard>
  );
}
