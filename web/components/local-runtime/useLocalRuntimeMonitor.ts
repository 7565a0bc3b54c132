"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { fullErrorText, namedErrorText, shortErrorText, withTimeLimit } from "@/components/local-runtime/errors";
import { toast } from "@/components/ui/toast-store";
import { useRequests } from "@/lib/requests/hooks";
import {
  approveLocalApproval,
  denyLocalApproval,
  getLocalAgentStatus,
  isLocalAgentRuntimeAvailable,
  type LocalAgentStatus,
  type LocalApproval,
  listLocalApprovals,
  listLocalRunHistory,
  type LocalRunHistoryItem,
} from "@/lib/native/local-agent";

export type LocalRuntimeMonitor = {
  available: "unknown" | "yes" | "no";
  loading: boolean;
  loadError: string | null;
  warning: string | null;
  status: LocalAgentStatus | null;
  deviceId: string | null;
  daemonRunning: boolean;
  approvals: LocalApproval[];
  runHistory: LocalRunHistoryItem[];
  busyApprovalId: string | null;
  refresh: () => Promise<void>;
  resolveApproval: (approvalId: string, decision: "approve" | "deny") => Promise<void>;
};

type Data = Omit<LocalRuntimeMonitor, "refresh" | "resolveApproval" | "busyApprovalId">;

const EMPTY: Data = {
  available: "unknown",
  loading: false,
  loadError: null,
  warning: null,
  status: null,
  deviceId: null,
  daemonRunning: false,
  approvals: [],
  runHistory: [],
};

const MONITOR_KEY = "local-monitor";

// What the page shows of this machine's daemon: whether it runs, its pending approvals and recent runs.
async function readMonitor(): Promise<Data> {
  const available = await withTimeLimit(isLocalAgentRuntimeAvailable(), 2000, "local_runtime_availability_timeout");
  if (!available) return { ...EMPTY, available: "no" };
  const status = await withTimeLimit(getLocalAgentStatus(), 5000, "local_runtime_status_timeout");
  const deviceId = status.device?.deviceId ? status.device.deviceId : null;
  if (!status.daemon_running) {
    return {
      ...EMPTY,
      available: "yes",
      status,
      deviceId,
      warning: status.device?.configured ? "本机 daemon 当前未启动，审批与最近执行暂时不可用。" : null,
    };
  }
  const [approvals, history] = await Promise.allSettled([
    withTimeLimit(listLocalApprovals(), 4000, "local_runtime_approvals_timeout"),
    withTimeLimit(listLocalRunHistory(12), 4000, "local_runtime_history_timeout"),
  ]);
  // A daemon that went down in between means no data, not a warning.
  const warns = [approvals, history].some((r) => r.status === "rejected" && !namedErrorText(r.reason).includes("agentd_connect_failed"));
  return {
    ...EMPTY,
    available: "yes",
    status,
    deviceId,
    daemonRunning: true,
    warning: warns ? "本机审批或执行记录暂时不可用，可以稍后再刷新一次。" : null,
    approvals: approvals.status === "fulfilled" && Array.isArray(approvals.value) ? approvals.value : [],
    runHistory: history.status === "fulfilled" && Array.isArray(history.value) ? history.value : [],
  };
}

// This machine's pending approvals and recent runs, read from the daemon.
export function useLocalRuntimeMonitor(enabled: boolean): LocalRuntimeMonitor {
  const [data, setData] = useState<Data>(EMPTY);
  const [busyApprovalId, setBusyApprovalId] = useState<string | null>(null);
  const requests = useRequests();
  const enabledRef = useRef(enabled);
  useEffect(() => {
    enabledRef.current = enabled;
  }, [enabled]);

  const refresh = useCallback(async () => {
    if (!enabledRef.current) return;
    setData((d) => ({ ...d, loading: true, loadError: null, warning: null }));
    const outcome = await requests.load(MONITOR_KEY, () => readMonitor());
    if (outcome.status === "cancelled") return;
    setData(outcome.status === "ok" ? outcome.value : { ...EMPTY, loadError: fullErrorText(outcome.error) });
  }, [requests]);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a refresh marks itself busy before it asks the daemon
    if (enabled) void refresh();
    return () => requests.cancel(MONITOR_KEY);
  }, [enabled, refresh, requests]);

  // One decision at a time: a second press while one is on its way is ignored (its button shows busy).
  const deciding = useRef(false);
  const resolveApproval = useCallback(
    async (approvalId: string, decision: "approve" | "deny") => {
      if (deciding.current) return;
      deciding.current = true;
      setBusyApprovalId(approvalId);
      try {
        // A refresh asked before the decision is answered is asked again after it. The shell's commands
        // cannot be called off: the key's next write waits for this one's answer.
        // eslint-disable-next-line @typescript-eslint/no-unused-vars -- nothing to pass the signal to
        const sent = await requests.write(MONITOR_KEY, (_signal) =>
          decision === "approve" ? approveLocalApproval(approvalId) : denyLocalApproval(approvalId),
        );
        if (sent.status === "error") throw sent.error;
        toast({ title: decision === "approve" ? "已批准本地操作" : "已拒绝本地操作" });
        await refresh();
      } catch (error) {
        toast({ title: decision === "approve" ? "批准失败" : "拒绝失败", description: shortErrorText(error), variant: "destructive" });
        throw error;
      } finally {
        deciding.current = false;
        setBusyApprovalId(null);
      }
    },
    [refresh, requests],
  );

  return { ...data, busyApprovalId, refresh, resolveApproval };
}
