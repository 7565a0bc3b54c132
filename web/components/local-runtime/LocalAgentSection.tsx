"use client";

import { useTranslations } from "next-intl";
import { useState } from "react";
import { LocalActiveProcessesPanel } from "@/components/local-runtime/ActiveProcessesPanel";
import { AgentCapabilitiesTab } from "@/components/local-runtime/AgentCapabilitiesTab";
import { AgentStatusTab } from "@/components/local-runtime/AgentStatusTab";
import { LocalCommandWorkbench } from "@/components/local-runtime/CommandWorkbench";
import { LocalMcpWorkbench } from "@/components/local-runtime/McpWorkbench";
import { LocalSkillExecutionWorkbench } from "@/components/local-runtime/SkillWorkbench";
import { LocalSmitheryWorkbench } from "@/components/local-runtime/SmitheryWorkbench";
import { Button, Muted, Panel, PanelHeader, Pre } from "@/components/local-runtime/ui";
import { useAgentActions } from "@/components/local-runtime/useAgentActions";
import { useAgentForm } from "@/components/local-runtime/useAgentForm";
import { useLocalAgentStatus } from "@/components/local-runtime/useLocalAgentStatus";
import { useLocalProcessSession } from "@/components/local-runtime/useLocalProcessSession";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import { useTabList } from "@/components/ui/tab-list";
import { LOCAL_AGENT_DEBUG_ENABLED } from "@/lib/native/local-process";

type Tab = "status" | "capabilities" | "workbench";
const TABS: readonly Tab[] = ["status", "capabilities", "workbench"];

// The local-runtime tab: the status load, the form (agent-form.ts: a load never takes back what the
// user is editing), the actions, and the three tabs that show them.
export function LocalAgentSection({ onPaired }: { onPaired?: () => void | Promise<void> }) {
  const t = useTranslations("LocalRuntime.agentSection");
  const { loaded, loading, reload, patchStatus } = useLocalAgentStatus();
  const form = useAgentForm(loaded);
  const [installDeps, setInstallDeps] = useState(true);
  const [refreshNonce, setRefreshNonce] = useState(0);
  const [tab, setTab] = useState<Tab>("status");
  const tabs = useTabList({ tabs: TABS, value: tab, onSelect: setTab });

  const status = loaded?.status ?? null;
  const skills = loaded?.skills ?? [];
  // A reload clears the last load's failure and warnings until it answers.
  const loadError = loading ? null : (loaded?.error ?? null);
  const warning = loading || !loaded?.warnings.length ? null : loaded.warnings.map((key) => t(`warnings.${key}`)).join(" ");
  const available = loaded?.available ?? "unknown";

  const session = useLocalProcessSession({ onProcessSettled: reload });
  const actions = useAgentActions({ status, reload, patchStatus, form, installDeps, session, onPaired });
  const { busyAction } = actions;
  const daemonRunning = Boolean(status?.daemon_running) && busyAction !== "stop";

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
      {...tabs.tab(id)}
      data-testid={`agent-tab-${id}`}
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
      <div {...tabs.list} className="flex w-fit max-w-full flex-wrap gap-1 rounded-xl border border-line bg-black/[0.03] p-1 dark:bg-white/[0.04]">
        {tabButton("status", t("tabs.status"))}
        {tabButton("capabilities", t("tabs.capabilities"))}
        {tabButton("workbench", t("tabs.workbench"))}
      </div>

      <div {...tabs.panel("status")} className="grid gap-4">
        <AgentStatusTab
          status={status}
          busyAction={busyAction}
          loading={loading}
          daemonRunning={daemonRunning}
          deviceName={form.deviceName}
          onDeviceName={(name) => form.dispatch({ type: "nameEdited", name })}
          actions={actions.status}
        />
      </div>

      <div {...tabs.panel("capabilities")} className="grid gap-4">
        <AgentCapabilitiesTab
          status={status}
          skills={skills}
          busyAction={busyAction}
          selectedProfile={form.profile}
          selectedPacks={form.packs}
          installDeps={installDeps}
          onInstallDeps={setInstallDeps}
          onChooseProfile={(profile) => form.dispatch({ type: "profileChosen", profile })}
          onTogglePack={(pack) => form.dispatch({ type: "packToggled", pack })}
          actions={actions.capabilities}
        />
      </div>

      <div {...tabs.panel("workbench")} className="grid gap-4">
        <LocalSkillExecutionWorkbench daemonRunning={daemonRunning} skills={skills} session={session} />
        <LocalSmitheryWorkbench daemonRunning={daemonRunning} onInstalled={afterRegistryInstall} />
        <LocalMcpWorkbench daemonRunning={daemonRunning} refreshNonce={refreshNonce} />
        <LocalCommandWorkbench daemonRunning={daemonRunning} session={session} />
        <LocalActiveProcessesPanel daemonRunning={daemonRunning} attachedProcessId={session.processId} onAttachProcess={session.attachToProcess} />
      </div>
    </div>
  );
}
