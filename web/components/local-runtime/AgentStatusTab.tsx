"use client";

import { RefreshCw } from "lucide-react";
import { useTranslations } from "next-intl";
import { defaultDeviceName } from "@/components/local-runtime/capabilities";
import { Badge, Button, fieldClassName, Panel, PanelHeader } from "@/components/local-runtime/ui";
import { cn } from "@/components/ui/cn";
import type { LocalAgentStatus } from "@/lib/native/local-agent";
import type { PressProps } from "@/lib/requests/press";

type Props = {
  status: LocalAgentStatus | null;
  busyAction: string | null;
  loading: boolean;
  daemonRunning: boolean;
  deviceName: string;
  onDeviceName: (name: string) => void;
  actions: { start: PressProps; stop: PressProps; refresh: () => void; sync: PressProps; pair: PressProps; saveName: PressProps; disconnect: PressProps };
};

// The section's status tab: the daemon with its buttons, and this device's pairing.
export function AgentStatusTab({ status, busyAction, loading, daemonRunning, deviceName, onDeviceName, actions }: Props) {
  const t = useTranslations("LocalRuntime.agentSection");
  const anyBusy = busyAction !== null;
  const device = status?.device ?? null;
  const paired = Boolean(device?.configured && device.deviceId);
  const currentName = paired && device && device.name.trim() !== "" ? device.name.trim() : defaultDeviceName(status?.platform);
  const trimmedName = deviceName.trim();
  const renameAllowed = paired && trimmedName !== "" && trimmedName !== currentName;
  const daemonLabel =
    busyAction === "stop"
      ? t("status.daemonLabels.stopping")
      : status
        ? status.daemon_running
          ? t("status.daemonLabels.running")
          : t("status.daemonLabels.stopped")
        : t("status.daemonLabels.unknown");

  return (
    <>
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
          <Button variant="primary" data-testid="daemon-start" disabled={daemonRunning} {...actions.start}>
            {t("buttons.startDaemon")}
          </Button>
          <Button variant="danger" data-testid="daemon-stop" disabled={!daemonRunning} {...actions.stop}>
            {t("buttons.stopDaemon")}
          </Button>
          <Button disabled={anyBusy} onClick={actions.refresh}>
            <RefreshCw className={cn("h-4 w-4", loading && "animate-spin")} aria-hidden />
            {t("buttons.refreshStatus")}
          </Button>
          <Button {...actions.sync}>{t("buttons.syncCapabilities")}</Button>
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
            className={cn(fieldClassName, "max-w-sm min-w-48 flex-1")}
            value={deviceName}
            placeholder={t("pair.deviceNamePlaceholder")}
            onChange={(e) => onDeviceName(e.target.value)}
          />
          {paired ? (
            <Button variant="primary" disabled={!renameAllowed} {...actions.saveName}>
              {t("pair.actions.saveName")}
            </Button>
          ) : (
            <Button variant="primary" data-testid="pair-device" {...actions.pair}>
              {t("pair.actions.pairDevice")}
            </Button>
          )}
          <Button variant="danger" disabled={!status?.device_configured} {...actions.disconnect}>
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
    </>
  );
}
