"use client";

import { useCallback, useEffect, useRef, useState } from "react";
import { fullErrorText, namedErrorText, shortErrorText, withTimeLimit } from "@/components/local-runtime/errors";
import { toast } from "@/components/ui/toast-store";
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

// This machine's pending approvals and recent runs, read from the daemon.
export function useLocalRuntimeMonitor(enabled: boolean): LocalRuntimeMonitor {
  const [data, setData] = useState<Data>(EMPTY);
  const [busyApprovalId, setBusyApprovalId] = useState<string | null>(null);
  const generation = useRef(0);
  const enabledRef = useRef(enabled);
  useEffect(() => {
    enabledRef.current = enabled;
  }, [enabled]);

  const refresh = useCallback(async () => {
    if (!enabledRef.current) return;
    generation.current += 1;
    const gen = generation.current;
    const current = () => generation.current === gen;
    setData((d) => ({ ...d, loading: true, loadError: null, warning: null }));
    try {
      const available = await withTimeLimit(isLocalAgentRuntimeAvailable(), 2000, "local_runtime_availability_timeout");
      if (!current()) return;
      if (!available) {
        setData({ ...EMPTY, available: "no" });
        return;
      }
      const status = await withTimeLimit(getLocalAgentStatus(), 5000, "local_runtime_status_timeout");
      if (!current()) return;
      const deviceId = status.device?.deviceId ? status.device.deviceId : null;
      if (!status.daemon_running) {
        setData({
          ...EMPTY,
          available: "yes",
          status,
          deviceId,
          warning: status.device?.configured ? "本机 daemon 当前未启动，审批与最近执行暂时不可用。" : null,
        });
        return;
      }
      const [approvals, history] = await Promise.allSettled([
        withTimeLimit(listLocalApprovals(), 4000, "local_runtime_approvals_timeout"),
        withTimeLimit(listLocalRunHistory(12), 4000, "local_runtime_history_timeout"),
      ]);
      if (!current()) return;
      // A daemon that went down in between means no data, not a warning.
      const warns = [approvals, history].some((r) => r.status === "rejected" && !namedErrorText(r.reason).includes("agentd_connect_failed"));
      setData({
        ...EMPTY,
        available: "yes",
        status,
        deviceId,
        daemonRunning: true,
        warning: warns ? "本机审批或执行记录暂时不可用，可以稍后再刷新一次。" : null,
        approvals: approvals.status === "fulfilled" && Array.isArray(approvals.value) ? approvals.value : [],
        runHistory: history.status === "fulfilled" && Array.isArray(history.value) ? history.value : [],
      });
    } catch (error) {
      if (!current()) return;
      setData({ ...EMPTY, loadError: fullErrorText(error) });
    }
  }, []);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a refresh marks itself busy before it asks the daemon
    if (enabled) void refresh();
    return () => {
      generation.current += 1;
    };
  }, [enabled, refresh]);

  const resolveApproval = useCallback(
    async (approvalId: string, decision: "approve" | "deny") => {
      setBusyApprovalId(approvalId);
      try {
        if (decision === "approve") await approveLocalApproval(approvalId);
        else await denyLocalApproval(approvalId);
        toast({ title: decision === "approve" ? "已批准本地操作" : "已拒绝本地操作" });
        await refresh();
      } catch (error) {
        toast({ title: decision === "approve" ? "批准失败" : "拒绝失败", description: shortErrorText(error), variant: "destructive" });
        throw error;
      } finally {
        setBusyApprovalId(null);
      }
    },
    [refresh],
  );

  return { ...data, busyApprovalId, refresh, resolveApproval };
}
