"use client";

import { useCallback, useState } from "react";
import { toast } from "@/components/ui/toast-store";
import { deviceApi } from "@/lib/api/endpoints";
import type { DeviceRun, PairedDevice } from "@/lib/api/records";
import { useLoadAfterMount, useRequests } from "@/lib/requests/hooks";
import { deviceRunsKey, PAIRED_DEVICES_KEY } from "@/lib/requests/keys";
import { removeById } from "@/lib/requests/requests";

// The account's paired devices and each device's runs, through the request module: a refresh already
// out when a rename or a delete is sent is asked again after it, so it never brings back the old name or
// the deleted device. Its messages are fixed texts in every locale.
export function usePairedDevices() {
  const requests = useRequests();
  const [devices, setDevices] = useState<PairedDevice[]>([]);
  const [devicesLoading, setDevicesLoading] = useState(true);
  const [devicesError, setDevicesError] = useState<string | null>(null);
  const [isRefreshingDevices, setIsRefreshingDevices] = useState(false);
  const [deviceRunsById, setDeviceRunsById] = useState<Record<string, DeviceRun[]>>({});
  const [loadingRunsDeviceId, setLoadingRunsDeviceId] = useState<string | null>(null);
  const [busyRunApprovalId, setBusyRunApprovalId] = useState<string | null>(null);

  const loadDevices = useCallback(
    async (quiet = false) => {
      if (quiet) setIsRefreshingDevices(true);
      else {
        setDevicesLoading(true);
        setDevicesError(null);
      }
      const outcome = await requests.load(PAIRED_DEVICES_KEY, (signal) => deviceApi.list({ signal }));
      // Called off by a newer load, which settles the flags, or by leaving the page.
      if (outcome.status === "cancelled") return;
      if (outcome.status === "ok") {
        const reply = outcome.value;
        setDevices(Array.isArray(reply?.items) ? reply.items : []);
      } else {
        console.error("Failed to load devices page:", outcome.error);
        if (quiet) toast({ title: "设备刷新失败", description: "请稍后重试。", variant: "destructive" });
        else setDevicesError("设备加载失败，请稍后重试。");
      }
      setIsRefreshingDevices(false);
      setDevicesLoading(false);
    },
    [requests],
  );

  const firstLoad = useCallback(() => loadDevices(false), [loadDevices]);
  useLoadAfterMount(requests, PAIRED_DEVICES_KEY, firstLoad);

  const renameDevice = useCallback(
    async (id: string, name: string) => {
      const outcome = await requests.write(PAIRED_DEVICES_KEY, (signal) => deviceApi.rename(id, name, { signal }));
      if (outcome.status !== "ok") {
        const error = outcome.status === "error" ? outcome.error : new DOMException("The request was cancelled.", "AbortError");
        console.error("Failed to rename device:", error);
        toast({ title: "设备重命名失败", description: "请稍后重试。", variant: "destructive" });
        throw error;
      }
      // Applied by the fields the reply holds, to the device of its id.
      const reply = outcome.value;
      setDevices((current) => current.map((device) => (device.id === id ? { ...device, ...reply, id } : device)));
      toast({ title: "设备已重命名", description: "新的设备名称已保存。" });
    },
    [requests],
  );

  const deleteDevice = useCallback(
    async (id: string) => {
      const outcome = await requests.write(PAIRED_DEVICES_KEY, (signal) => deviceApi.remove(id, { signal }));
      if (outcome.status !== "ok") {
        const error = outcome.status === "error" ? outcome.error : new DOMException("The request was cancelled.", "AbortError");
        console.error("Failed to delete device:", error);
        toast({ title: "设备删除失败", description: "请稍后重试。", variant: "destructive" });
        throw error;
      }
      setDevices((current) => removeById(current, id));
      setDeviceRunsById((current) => Object.fromEntries(Object.entries(current).filter(([key]) => key !== id)));
      toast({ title: "设备已删除", description: "该设备的远程控制权限已移除。" });
    },
    [requests],
  );

  const loadDeviceRuns = useCallback(
    async (id: string) => {
      setLoadingRunsDeviceId(id);
      try {
        const outcome = await requests.load(
          deviceRunsKey(id),
          (signal) => deviceApi.listRuns(id, { limit: 10 }, { signal }) as Promise<{ items?: DeviceRun[] } | null>,
        );
        if (outcome.status === "cancelled") return;
        if (outcome.status === "error") {
          console.error("Failed to load device runs:", outcome.error);
          toast({ title: "执行记录加载失败", description: "请稍后重试。", variant: "destructive" });
          throw outcome.error;
        }
        const reply = outcome.value;
        setDeviceRunsById((current) => ({ ...current, [id]: Array.isArray(reply?.items) ? reply.items : [] }));
      } finally {
        setLoadingRunsDeviceId((current) => (current === id ? null : current));
      }
    },
    [requests],
  );

  const resolveRunApproval = useCallback(
    async (deviceId: string, runId: string, decision: "approve" | "deny") => {
      setBusyRunApprovalId(runId);
      try {
        const outcome = await requests.write(deviceRunsKey(deviceId), (signal) => deviceApi.resolveRunApproval(deviceId, runId, decision, { signal }));
        if (outcome.status !== "ok") throw outcome.status === "error" ? outcome.error : new DOMException("The request was cancelled.", "AbortError");
        const run = outcome.value;
        setDeviceRunsById((current) => ({
          ...current,
          [deviceId]: (current[deviceId] ?? []).map((entry) => (entry.id === runId ? run : entry)),
        }));
        const waiting = run?.status === "approval_required";
        toast({
          title: decision === "approve" ? "已发送批准" : "已发送拒绝",
          description: waiting ? "设备正在处理审批，稍后会刷新最新状态。" : "设备状态已更新。",
        });
        if (waiting) setTimeout(() => void loadDeviceRuns(deviceId).catch(() => undefined), 800);
      } catch (error) {
        console.error("Failed to resolve device run approval:", error);
        toast({ title: "审批操作失败", description: "请确认设备在线后重试。", variant: "destructive" });
        throw error;
      } finally {
        setBusyRunApprovalId((current) => (current === runId ? null : current));
      }
    },
    [requests, loadDeviceRuns],
  );

  return {
    devices,
    devicesLoading,
    devicesError,
    isRefreshingDevices,
    deviceRunsById,
    loadingRunsDeviceId,
    busyRunApprovalId,
    loadDevices,
    renameDevice,
    deleteDevice,
    loadDeviceRuns,
    resolveRunApproval,
  };
}
