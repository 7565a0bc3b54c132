"use client";

import { RefreshCw } from "lucide-react";
import { useTranslations } from "next-intl";
import { useCallback, useEffect, useState } from "react";
import { fullErrorText } from "@/components/local-runtime/errors";
import { Badge, Button, ErrorBox, Panel, PanelHeader, Pre } from "@/components/local-runtime/ui";
import { cn } from "@/components/ui/cn";
import { getLocalAgentStatus } from "@/lib/native/local-agent";
import { getNativeShellDiagnostics, loadBridge, type NativeShellDiagnostics } from "@/lib/native/platform";

type DebugRecord = {
  runtime: NativeShellDiagnostics;
  wrappedStatus: unknown;
  wrappedStatusError: string | null;
  rawInvokeStatus: unknown;
  rawInvokeError: string | null;
};

// Why the local-runtime section may not show: shell detection and the status command, wrapped and raw.
export function LocalAgentDebugSection() {
  const t = useTranslations("LocalRuntime.debugSection");
  const [record, setRecord] = useState<DebugRecord | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const collect = useCallback(async () => {
    setLoading(true);
    setError(null);
    try {
      const runtime = await getNativeShellDiagnostics();
      const next: DebugRecord = { runtime, wrappedStatus: null, wrappedStatusError: null, rawInvokeStatus: null, rawInvokeError: null };
      try {
        next.wrappedStatus = await getLocalAgentStatus();
      } catch (failure) {
        next.wrappedStatusError = fullErrorText(failure);
      }
      try {
        const bridge = await loadBridge();
        next.rawInvokeStatus = await bridge.invoke("get_local_agent_status");
      } catch (failure) {
        next.rawInvokeError = fullErrorText(failure);
      }
      setRecord(next);
    } catch (failure) {
      setError(fullErrorText(failure));
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    // eslint-disable-next-line react-hooks/set-state-in-effect -- a load marks itself busy before it asks the daemon
    void collect();
  }, [collect]);

  let summary: string;
  if (error) summary = t("summary.loadFailed");
  else if (!record) summary = loading ? t("summary.collecting") : t("summary.empty");
  else if (!record.wrappedStatusError || !record.rawInvokeError) summary = t("summary.rawStatusAvailable");
  else if (record.runtime.helperAvailable) summary = t("summary.helperAvailableButInvokeFailed");
  else if (record.runtime.hasWindowShellGlobal || record.runtime.hasWindowShellInternals) summary = t("summary.shellMarkersWithoutHelper");
  else summary = t("summary.browserEnvironment");

  const line = (label: string, value: unknown) => (
    <p className="font-mono text-xs break-all">
      <span className="text-muted">{label}: </span>
      <span className="text-ink">{value === null || value === undefined ? "null" : String(value)}</span>
    </p>
  );
  const r = record?.runtime;

  return (
    <Panel>
      <PanelHeader
        title={t("title")}
        description={t("description")}
        aside={
          <>
            <Badge tone="amber">{t("badge")}</Badge>
            <Button disabled={loading} onClick={() => void collect()}>
              <RefreshCw className={cn("h-4 w-4", loading && "animate-spin")} aria-hidden />
              {t("refresh")}
            </Button>
          </>
        }
      />
      <p className="mb-3 text-sm text-ink">{summary}</p>
      {error ? <ErrorBox>{error}</ErrorBox> : null}
      {record && r ? (
        <div className="grid gap-3 md:grid-cols-2">
          <div className="grid gap-1 rounded-xl border border-line p-3">
            <h3 className="text-sm font-semibold text-ink">{t("sections.runtimeDecision")}</h3>
            {line("isNativeShellAvailable()", r.helperAvailable)}
            {line("bridge.isNativeShell()", r.importIsNativeShell)}
            {line("window flag", r.hasGlobalIsNativeShell)}
            {line("window bridge global", r.hasWindowShellGlobal)}
            {line("window internals global", r.hasWindowShellInternals)}
            {line("bridge os.type()", r.shellOsType)}
            {line("html[data-platform]", r.dataPlatformAttr)}
          </div>
          <div className="grid gap-1 rounded-xl border border-line p-3">
            <h3 className="text-sm font-semibold text-ink">{t("sections.commandProbe")}</h3>
            <p className="font-mono text-xs">wrapped getLocalAgentStatus: {record.wrappedStatusError ? t("status.failed") : t("status.ok")}</p>
            <p className="font-mono text-xs">raw invoke(get_local_agent_status): {record.rawInvokeError ? t("status.failed") : t("status.ok")}</p>
            <p className="font-mono text-xs break-all">location: {r.locationHref}</p>
            <p className="font-mono text-xs">userAgentData.platform: {r.userAgentDataPlatform ?? "null"}</p>
          </div>
          {record.wrappedStatusError ? <ErrorBox>{`${t("errors.wrappedStatus")} ${record.wrappedStatusError}`}</ErrorBox> : null}
          {record.rawInvokeError ? <ErrorBox>{`${t("errors.rawInvoke")} ${record.rawInvokeError}`}</ErrorBox> : null}
          {(
            [
              ["details.runtimeSnapshot", record.runtime],
              ["details.wrappedStatus", record.wrappedStatus],
              ["details.rawInvoke", record.rawInvokeStatus],
            ] as const
          ).map(([key, value]) => (
            <details key={key} className="rounded-xl border border-line p-3 md:col-span-2">
              <summary className="cursor-pointer text-sm font-medium text-ink">{t(key)}</summary>
              <Pre className="mt-2">{JSON.stringify(value ?? null, null, 2)}</Pre>
            </details>
          ))}
        </div>
      ) : null}
    </Panel>
  );
}
