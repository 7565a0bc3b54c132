"use client";

import { useCallback, useEffect, useState } from "react";
import { toast } from "@/components/ui/toast-store";
import { deviceApi } from "@/lib/api/endpoints";
import type { DeviceRun, PairedDevice } from "@/lib/api/records";

// The account's paired devices and each device's runs. Its messages are fixed texts in every locale.
export function usePairedDevices() {
  const [devices, setDevices] = useState<PairedDevice[]>([]);
  const [devicesLoading, setDevicesLoading] = useState(true);
  const [devicesError, setDevicesError] = useState<string | null>(null);
  const [isRefreshingDevices, setIsRefreshingDevices] = useState(false);
  const [deviceRunsById, setDeviceRunsById] = useState<Record<string, DeviceRun[]>>({});
  const [loadingRunsDeviceId, setLoadingRunsDeviceId] = useState<string | null>(null);
  const [busyRunApprovalId, setBusyRunApprovalId] = useState<string | null>(null);

  const loadDevices = useCallback(async (quiet = false) => {
    if (quiet) setIsRefreshingDevices(true);
    else {
      setDevicesLoading(true);
      setDevicesError(null);
    }
    try {
      const reply = await deviceApi.list();
      setDevices(Array.isArray(reply?.items) ? reply.items : []);
    } catch (error) {
      console.error("Failed to load devices page:", error);
      if (quiet) toast({ title: "设备刷新失败", description: "请稍后重试。", variant: "destructive" });
      else setDevicesError("设备加载失败，请稍后重试。");
    } finally {
      setIsRefreshingDevices(false);
      setDevicesLoading(false);
    }
  }, []);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a load marks itself busy before it asks the service
    void loadDevices(false);
  }, [loadDevices]);

  const renameDevice = useCallback(async (id: string, name: string) => {
    try {
      const reply = await deviceApi.rename(id, name);
      setDevices((current) => current.map((device) => (device.id === id ? { ...device, ...reply } : device)));
      toast({ title: "设备已重命名", description: "新的设备名称已保存。" });
    } catch (error) {
      console.error("Failed to rename device:", error);
      toast({ title: "设备重命名失败", description: "请稍后重试。", variant: "destructive" });
      throw error;
    }
  }, []);

  const deleteDevice = useCallback(async (id: string) => {
    try {
      await deviceApi.remove(id);
      setDevices((current) => current.filter((device) => device.id !== id));
      setDeviceRunsById((current) => Object.fromEntries(Object.entries(current).filter(([key]) => key !== id)));
      toast({ title: "设备已删除", description: "该设备的远程控制权限已移除。" });
    } catch (error) {
      console.error("Failed to delete device:", error);
      toast({ title: "设备删除失败", description: "请稍后重试。", variant: "destructive" });
      throw error;
    }
  }, []);

  const loadDeviceRuns = useCallback(async (id: string) => {
    setLoadingRunsDeviceId(id);
    try {
      const reply = (await deviceApi.listRuns(id, { limit: 10 })) as { items?: DeviceRun[] } | null;
      setDeviceRunsById((current) => ({ ...current, [id]: Array.isArray(reply?.items) ? reply.items : [] }));
    } catch (error) {
      console.error("Failed to load device runs:", error);
      toast({ title: "执行记录加载失败", description: "请稍后重试。", variant: "destructive" });
      throw error;
    } finally {
      setLoadingRunsDeviceId((current) => (current === id ? null : current));
    }
  }, []);

  const resolveRunApproval = useCallback(
    async (deviceId: string, runId: string, decision: "approve" | "deny") => {
      setBusyRunApprovalId(runId);
      try {
        const run = await deviceApi.resolveRunApproval(deviceId, runId, decision);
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
    [loadDeviceRuns],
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
