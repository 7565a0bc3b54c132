"use client";

import { ChevronDown, RefreshCw } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { type ReactNode, useState } from "react";
import { runKindLabel, runRequestDetails, runStatusMeta, runTitle } from "@/components/local-runtime/run-details";
import { ActionButton, Badge, Button, ErrorBox, fieldClassName, Muted, Panel, PanelHeader, Pre } from "@/components/local-runtime/ui";
import type { LocalRuntimeMonitor } from "@/components/local-runtime/useLocalRuntimeMonitor";
import { cn } from "@/components/ui/cn";
import { Spinner } from "@/components/ui/Spinner";
import type { DeviceRun, PairedDevice } from "@/lib/api/records";
import { formatLocalizedDateTime } from "@/lib/locale/format";

type Props = {
  devices: PairedDevice[];
  deviceRunsById?: Record<string, DeviceRun[]>;
  localMonitor: LocalRuntimeMonitor;
  onRename: (id: string, name: string) => Promise<void>;
  onDelete: (id: string) => Promise<void>;
  onLoadRuns: (id: string) => Promise<void>;
  onResolveRunApproval: (deviceId: string, runId: string, decision: "approve" | "deny") => Promise<void>;
  onResolveLocalApproval: (approvalId: string, decision: "approve" | "deny") => Promise<void>;
  onRefresh: () => void;
  isRefreshing?: boolean;
  loadingRunsDeviceId?: string | null;
  busyRunApprovalId?: string | null;
};

type Translate = ReturnType<typeof useTranslations>;

const text = (value: unknown) => (typeof value === "string" ? value : "");
const objectOf = (value: unknown): Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
const approvalOf = (run: DeviceRun) => objectOf(objectOf(run.response_payload).approval);

function Details({ kind, payload, t }: { kind: unknown; payload: unknown; t: Translate }) {
  const details = runRequestDetails(kind, payload, (key, values) => t(key, values));
  if (details.length === 0) return null;
  return (
    <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-3 gap-y-1 text-xs">
      {details.map((detail) => (
        <div key={detail.label} className="contents">
          <dt className="text-muted">{detail.label}</dt>
          <dd className={cn("break-all text-ink", detail.code && "font-mono whitespace-pre-wrap")}>{detail.value}</dd>
        </div>
      ))}
    </dl>
  );
}

function Collapsible({
  title,
  open,
  onToggle,
  children,
  testId,
}: {
  title: string;
  open: boolean;
  onToggle: () => void;
  children: ReactNode;
  testId?: string;
}) {
  return (
    <div data-testid={testId} className="rounded-xl border border-line">
      <button
        type="button"
        className="flex w-full items-center justify-between px-3 py-2 text-sm font-semibold text-ink"
        aria-expanded={open}
        onClick={onToggle}
      >
        {title}
        <ChevronDown className={cn("h-4 w-4 transition", open && "rotate-180")} aria-hidden />
      </button>
      {open ? <div className="grid gap-2 border-t border-line p-3">{children}</div> : null}
    </div>
  );
}

export function DeviceManagementSection(props: Props) {
  const { devices, deviceRunsById = {}, localMonitor, onRename, onDelete, onLoadRuns, onResolveRunApproval, onResolveLocalApproval, onRefresh } = props;
  const { isRefreshing = false, loadingRunsDeviceId = null, busyRunApprovalId = null } = props;
  const t = useTranslations("LocalRuntime.deviceManagement");
  const locale = useLocale();
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [nameInput, setNameInput] = useState("");
  const [expandedId, setExpandedId] = useState<string | null>(null);
  const [closed, setClosed] = useState<Record<string, boolean>>({});

  const date = (value: unknown) =>
    typeof value === "string" && value ? (formatLocalizedDateTime(value, locale, { dateStyle: "medium", timeStyle: "short" }) ?? value) : "";
  const isOpen = (key: string) => !closed[key];
  const toggle = (key: string) => setClosed((c) => ({ ...c, [key]: !c[key] }));
  const ignore = (promise: Promise<unknown>) => void promise.catch(() => undefined);

  const executionButtons = (device: PairedDevice, run: DeviceRun) =>
    run.status === "approval_required" ? (
      <div className="flex flex-wrap gap-2">
        <ActionButton variant="primary" action={() => onResolveRunApproval(device.id, run.id, "approve")}>
          {busyRunApprovalId === run.id ? t("approvals.submitting") : t("approvals.approveExecution")}
        </ActionButton>
        <ActionButton variant="danger" action={() => onResolveRunApproval(device.id, run.id, "deny")}>
          {t("approvals.denyExecution")}
        </ActionButton>
      </div>
    ) : null;

  const serverRun = (device: PairedDevice, run: DeviceRun, variant: "local" | "approval" | "recent") => {
    const approval = approvalOf(run);
    const status = runStatusMeta(run.status, t);
    const title = runTitle(text(approval.summary) || run.summary, run.run_type, t);
    const kindLabel = runKindLabel(text(approval.kind) || run.run_type, t);
    return (
      <li key={run.id} data-testid="device-run" className="grid gap-2 rounded-lg border border-line p-3 text-sm">
        <div className="flex flex-wrap items-center gap-2">
          <span className="min-w-0 flex-1 font-medium break-all text-ink">{title}</span>
          {variant !== "approval" ? <Badge tone={status.tone}>{status.label}</Badge> : null}
        </div>
        <div className="flex flex-wrap gap-x-3 text-xs text-muted">
          {variant === "local" ? (
            <>
              <span>{date(run.created_at)}</span>
              <span>{runKindLabel(run.run_type, t)}</span>
              {approval.kind ? <span>{runKindLabel(approval.kind, t)}</span> : null}
            </>
          ) : (
            <>
              <span>{kindLabel}</span>
              <span>{date(variant === "recent" ? run.started_at || run.created_at : run.created_at)}</span>
            </>
          )}
        </div>
        <Details kind={run.run_type} payload={run.request_payload} t={t} />
        {run.error_message ? <ErrorBox>{text(run.error_message)}</ErrorBox> : null}
        {variant === "recent" && run.stderr ? <Pre className="max-h-40">{text(run.stderr)}</Pre> : null}
        {variant !== "recent" ? executionButtons(device, run) : null}
      </li>
    );
  };

  const localPanel = (device: PairedDevice) => {
    const runs = deviceRunsById[device.id] ?? [];
    const monitor = localMonitor;
    return (
      <div className="grid gap-3">
        <Collapsible title={t("sections.localApprovals")} open={isOpen(`${device.id}:a`)} onToggle={() => toggle(`${device.id}:a`)} testId="local-approvals">
          {monitor.loading ? <Muted>{t("loading")}</Muted> : null}
          {monitor.loadError ? (
            <ErrorBox>{monitor.loadError}</ErrorBox>
          ) : monitor.warning ? (
            <p className="text-sm text-amber-700 dark:text-amber-300">{monitor.warning}</p>
          ) : null}
          {!monitor.loadError && monitor.approvals.length === 0 ? <Muted>{t("empty.noPendingApprovals")}</Muted> : null}
          <ul className="grid gap-2">
            {monitor.approvals.map((approval) => (
              <li key={approval.id} data-testid="local-approval" className="grid gap-2 rounded-lg border border-line p-3 text-sm">
                <span className="font-medium break-all text-ink">{approval.summary}</span>
                <div className="flex flex-wrap gap-x-3 text-xs text-muted">
                  <span>{runKindLabel(approval.kind, t)}</span>
                  <span>{date(approval.created_at)}</span>
                </div>
                <Details kind={approval.kind} payload={approval.payload} t={t} />
                <div className="flex flex-wrap gap-2">
                  <ActionButton variant="primary" data-testid="local-approve" action={() => onResolveLocalApproval(approval.id, "approve")}>
                    {monitor.busyApprovalId === approval.id ? t("approvals.processing") : t("approvals.approve")}
                  </ActionButton>
                  <ActionButton variant="danger" action={() => onResolveLocalApproval(approval.id, "deny")}>
                    {t("approvals.deny")}
                  </ActionButton>
                </div>
              </li>
            ))}
          </ul>
        </Collapsible>
        <Collapsible title={t("sections.localRecentRuns")} open={isOpen(`${device.id}:r`)} onToggle={() => toggle(`${device.id}:r`)} testId="local-runs">
          {!monitor.loadError && monitor.runHistory.length === 0 ? <Muted>{t("empty.noLocalRuns")}</Muted> : null}
          <ul className="grid gap-2">
            {monitor.runHistory.map((item) => {
              const status = runStatusMeta(item.status, t);
              return (
                <li key={item.id} data-testid="local-run" className="grid gap-2 rounded-lg border border-line p-3 text-sm">
                  <div className="flex flex-wrap items-center gap-2">
                    <span className="min-w-0 flex-1 font-medium break-all text-ink">{runTitle(item.summary, item.run_type, t)}</span>
                    <Badge tone={status.tone}>{status.label}</Badge>
                  </div>
                  <div className="flex flex-wrap gap-x-3 text-xs text-muted">
                    <span data-testid="local-run-kind">{runKindLabel(item.run_type, t)}</span>
                    {item.source ? <span>{item.source}</span> : null}
                    <span>{date(item.started_at)}</span>
                  </div>
                  <Details kind={item.run_type} payload={item.request_payload} t={t} />
                  {item.error_message ? <ErrorBox>{item.error_message}</ErrorBox> : null}
                  {item.stderr ? <Pre className="max-h-40">{item.stderr}</Pre> : null}
                </li>
              );
            })}
          </ul>
        </Collapsible>
        <div className="grid gap-2 rounded-xl border border-line p-3">
          <h4 className="text-sm font-semibold text-ink">{t("sections.serverRuns")}</h4>
          {loadingRunsDeviceId === device.id ? <Muted>{t("loading")}</Muted> : runs.length === 0 ? <Muted>{t("empty.noServerRuns")}</Muted> : null}
          <ul className="grid gap-2">{runs.map((run) => serverRun(device, run, "local"))}</ul>
        </div>
      </div>
    );
  };

  const otherPanel = (device: PairedDevice) => {
    const runs = deviceRunsById[device.id] ?? [];
    const loading = loadingRunsDeviceId === device.id;
    const waiting = runs.filter((run) => run.status === "approval_required");
    return (
      <div className="grid gap-3">
        <Collapsible title={t("sections.approvals")} open={isOpen(`${device.id}:a`)} onToggle={() => toggle(`${device.id}:a`)} testId="device-approvals">
          {loading ? <Muted>{t("loading")}</Muted> : waiting.length === 0 ? <Muted>{t("empty.noPendingApprovals")}</Muted> : null}
          <ul className="grid gap-2">{waiting.map((run) => serverRun(device, run, "approval"))}</ul>
        </Collapsible>
        <Collapsible title={t("sections.recentRuns")} open={isOpen(`${device.id}:r`)} onToggle={() => toggle(`${device.id}:r`)} testId="device-runs">
          {loading ? <Muted>{t("loading")}</Muted> : runs.length === 0 ? <Muted>{t("empty.noRuns")}</Muted> : null}
          <ul className="grid gap-2">{runs.map((run) => serverRun(device, run, "recent"))}</ul>
        </Collapsible>
      </div>
    );
  };

  return (
    <Panel testId="device-management">
      <PanelHeader
        title={t("panel.title")}
        description={t("panel.description")}
        aside={
          <Button data-testid="devices-refresh" disabled={isRefreshing} onClick={onRefresh}>
            <RefreshCw className={cn("h-4 w-4", isRefreshing && "animate-spin")} aria-hidden />
            {t("panel.refresh")}
          </Button>
        }
      />
      {devices.length === 0 ? (
        <div className="rounded-xl border border-dashed border-line p-6 text-center" data-testid="devices-empty">
          <p className="font-semibold text-ink">{t("empty.title")}</p>
          <p className="mt-1 text-sm text-muted">{t("empty.description")}</p>
        </div>
      ) : (
        <ul className="grid gap-3">
          {devices.map((device) => {
            const counts = objectOf(device.capability_counts);
            const isLocal = localMonitor.deviceId !== null && device.id === localMonitor.deviceId;
            const renaming = renamingId === device.id;
            const status = text(device.status);
            return (
              <li key={device.id} data-testid="device-card" className="grid gap-3 rounded-xl border border-line bg-surface-strong/60 p-4">
                <div className="flex flex-wrap items-center gap-2">
                  {renaming ? (
                    <input
                      aria-label={t("buttons.rename")}
                      className={cn(fieldClassName, "max-w-xs flex-1")}
                      value={nameInput}
                      onChange={(e) => setNameInput(e.target.value)}
                    />
                  ) : (
                    <span data-testid="device-name" className="font-semibold break-all text-ink">
                      {text(device.name)}
                    </span>
                  )}
                  <Badge tone={status === "online" ? "emerald" : status === "error" ? "red" : status === "pairing" ? "amber" : "slate"}>
                    {t.has(`status.${status}`) ? t(`status.${status}`) : status}
                  </Badge>
                  {isLocal ? <Badge tone="sky">{t("localBadge")}</Badge> : null}
                </div>
                <div className="flex flex-wrap gap-x-4 gap-y-1 text-xs text-muted">
                  <span>{text(device.platform) || t("platformUnknown")}</span>
                  <span>{text(device.device_family) || t("familyUnknown")}</span>
                  <span>{`Skills ${String(counts.skills ?? 0)} / MCP ${String(counts.mcp_servers ?? 0)}`}</span>
                  <span>{t("lastSeen", { value: date(device.last_seen_at) || t("notAvailable") })}</span>
                </div>
                <div className="flex flex-wrap gap-2">
                  {renaming ? (
                    <>
                      <ActionButton
                        variant="primary"
                        action={async () => {
                          const name = nameInput.trim();
                          if (name === "") return;
                          await onRename(device.id, name);
                          setRenamingId(null);
                        }}
                      >
                        {t("buttons.saveName")}
                      </ActionButton>
                      <Button onClick={() => setRenamingId(null)}>{t("buttons.cancel")}</Button>
                    </>
                  ) : (
                    <Button
                      onClick={() => {
                        setRenamingId(device.id);
                        setNameInput(text(device.name));
                      }}
                    >
                      {t("buttons.rename")}
                    </Button>
                  )}
                  <Button
                    data-testid="device-toggle-runs"
                    onClick={() => {
                      if (expandedId === device.id) setExpandedId(null);
                      else {
                        setExpandedId(device.id);
                        ignore(onLoadRuns(device.id));
                      }
                    }}
                  >
                    {loadingRunsDeviceId === device.id ? <Spinner className="h-3.5 w-3.5" /> : null}
                    {t("buttons.approvalsAndRuns")}
                  </Button>
                  <ActionButton variant="danger" action={() => onDelete(device.id)}>
                    {t("buttons.deleteDevice")}
                  </ActionButton>
                </div>
                {expandedId === device.id ? (isLocal ? localPanel(device) : otherPanel(device)) : null}
              </li>
            );
          })}
        </ul>
      )}
    </Panel>
  );
}
