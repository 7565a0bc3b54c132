"use client";

import { RefreshCw } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useCallback, useEffect, useState } from "react";
import { ActionButton, Badge, Button, ErrorBox, Muted, Panel, PanelHeader } from "@/components/local-runtime/ui";
import { useProcessStatusLabels } from "@/components/local-runtime/useProcessStatusLabels";
import { cn } from "@/components/ui/cn";
import { toast } from "@/components/ui/toast-store";
import { formatLocalizedNumber } from "@/lib/locale/format";
import { listLocalProcesses, type LocalManagedProcess, stopLocalProcess } from "@/lib/native/local-agent";
import {
  formatLocalProcessError,
  formatLocalProcessTimestamp,
  getLocalProcessStatusMeta,
  isLocalProcessGroupRunning,
  isTerminalLocalProcessStatus,
} from "@/lib/native/local-process";
import { useRequests } from "@/lib/requests/hooks";

const PROCESSES_KEY = "local-processes";

export function sortProcesses(processes: LocalManagedProcess[]): LocalManagedProcess[] {
  return [...processes].sort((a, b) => {
    // One whose group still runs is listed with the running ones: something of it still runs.
    const aDone = isTerminalLocalProcessStatus(a.status) && !isLocalProcessGroupRunning(a) ? 1 : 0;
    const bDone = isTerminalLocalProcessStatus(b.status) && !isLocalProcessGroupRunning(b) ? 1 : 0;
    if (aDone !== bDone) return aDone - bDone;
    const aStart = a.started_at ?? "";
    const bStart = b.started_at ?? "";
    return aStart < bStart ? 1 : aStart > bStart ? -1 : 0;
  });
}

type Props = { daemonRunning: boolean; attachedProcessId?: string | null; onAttachProcess: (id: string) => Promise<unknown> };

export function LocalActiveProcessesPanel({ daemonRunning, attachedProcessId = null, onAttachProcess }: Props) {
  const t = useTranslations("LocalRuntime.activeProcesses");
  const locale = useLocale();
  const labels = useProcessStatusLabels();
  const [processes, setProcesses] = useState<LocalManagedProcess[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [stoppingId, setStoppingId] = useState<string | null>(null);
  const requests = useRequests();

  const load = useCallback(async () => {
    if (!daemonRunning) {
      requests.cancel(PROCESSES_KEY);
      setProcesses([]);
      setError(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    const outcome = await requests.load(PROCESSES_KEY, () => listLocalProcesses());
    if (outcome.status === "cancelled") return;
    setLoading(false);
    if (outcome.status === "ok") {
      setProcesses(Array.isArray(outcome.value) ? outcome.value : []);
      setError(null);
    } else {
      setError(formatLocalProcessError(outcome.error));
    }
  }, [daemonRunning, requests]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a load marks itself busy before it asks the daemon
    void load();
    if (!daemonRunning) return undefined;
    const interval = setInterval(() => void load(), 2000);
    return () => clearInterval(interval);
  }, [daemonRunning, load]);

  const attach = async (id: string) => {
    try {
      await onAttachProcess(id);
    } catch (failure) {
      toast({ title: t("toasts.attachFailedTitle"), description: formatLocalProcessError(failure), variant: "destructive" });
    }
  };
  const stop = async (id: string) => {
    setStoppingId(id);
    try {
      // A list asked before the stop is answered is asked again after it, so the process is never shown
      // running after the daemon stopped it. The shell's commands cannot be called off: the key's next
      // write waits for this one's answer.
      // eslint-disable-next-line @typescript-eslint/no-unused-vars -- nothing to pass the signal to
      const stopped = await requests.write(PROCESSES_KEY, (_signal) => stopLocalProcess(id, "SIGTERM"));
      if (stopped.status === "error") throw stopped.error;
      await load();
    } catch (failure) {
      toast({ title: t("toasts.stopFailedTitle"), description: formatLocalProcessError(failure), variant: "destructive" });
    } finally {
      setStoppingId(null);
    }
  };

  let body;
  if (!daemonRunning) body = <Muted>{t("daemonNotRunning")}</Muted>;
  else if (error) body = <ErrorBox>{error}</ErrorBox>;
  else if (processes.length === 0) body = <Muted>{t("empty")}</Muted>;
  else
    body = (
      <ul className="grid gap-2" data-testid="process-list">
        {sortProcesses(processes).map((process) => {
          const meta = getLocalProcessStatusMeta(process.status, labels);
          const running = !isTerminalLocalProcessStatus(process.status);
          const groupRunning = isLocalProcessGroupRunning(process);
          return (
            <li
              key={process.id}
              data-testid="process-entry"
              className={cn("grid gap-2 rounded-xl border border-line p-3 text-sm", process.id === attachedProcessId && "border-brand bg-brand/8")}
            >
              <div className="flex flex-wrap items-center gap-2">
                <span className="min-w-0 flex-1 font-medium break-all text-ink">{process.summary || process.command}</span>
                <Badge tone={meta.tone}>{meta.label}</Badge>
                {process.run_kind ? <span className="text-xs text-muted">{process.run_kind}</span> : null}
              </div>
              <div className="flex flex-wrap gap-x-4 gap-y-1 text-xs text-muted">
                <span className="font-mono">{t("labels.process", { id: process.id })}</span>
                <span>pid {process.pid ?? "-"}</span>
                <span>{formatLocalProcessTimestamp(process.started_at, locale) ?? process.started_at}</span>
                <span>{t("labels.bytes", { value: formatLocalizedNumber(process.combined_bytes ?? 0, locale) })}</span>
                {process.skill_name ? <span>{t("labels.skill", { name: process.skill_name })}</span> : null}
              </div>
              {/* How it ended when that was not its own doing: a time-out, a failed start, a daemon's take-over. */}
              {!running && process.error_message ? (
                <p data-testid="process-end-reason" className="text-xs break-words text-danger">
                  {t("labels.endReason", { reason: process.error_message })}
                </p>
              ) : null}
              {groupRunning ? (
                <p data-testid="process-group-running" className="text-xs text-amber-700 dark:text-amber-300">
                  {t("labels.groupRunning")}
                </p>
              ) : null}
              <div className="flex flex-wrap gap-2">
                <Button onClick={() => void attach(process.id)}>{running || groupRunning ? t("buttons.attach") : t("buttons.viewLog")}</Button>
                {running || groupRunning ? (
                  <ActionButton variant="danger" action={() => stop(process.id)}>
                    {stoppingId === process.id ? t("buttons.stopping") : t("buttons.stop")}
                  </ActionButton>
                ) : null}
              </div>
            </li>
          );
        })}
      </ul>
    );

  return (
    <Panel testId="active-processes">
      <PanelHeader
        title={t("title")}
        description={t("description")}
        aside={
          <Button disabled={!daemonRunning || loading} onClick={() => void load()}>
            <RefreshCw className={cn("h-4 w-4", loading && "animate-spin")} aria-hidden />
            {t("refresh")}
          </Button>
        }
      />
      {body}
    </Panel>
  );
}
