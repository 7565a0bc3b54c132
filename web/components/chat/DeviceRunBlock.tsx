"use client";

import { ChevronDown, TerminalSquare } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useState } from "react";
import type { DeviceRunArtifact } from "@/components/chat/chat-model";
import { cn } from "@/components/ui/cn";
import { deviceApi } from "@/lib/api/endpoints";
import { formatLocalizedDateTime } from "@/lib/locale/format";
import { errorText } from "@/lib/errors/error-text";

const ACTIVE = new Set(["running", "queued", "approval_required"]);
const STATUS_KEYS: Record<string, string> = {
  approval_required: "approvalRequired",
  running: "running",
  queued: "queued",
  completed: "completed",
  failed: "failed",
  canceled: "canceled",
  timed_out: "timedOut",
};

type FetchedRun = { status?: string; started_at?: string | null; completed_at?: string | null; error_message?: string | null; stdout?: string | null };

const str = (value: unknown) => (typeof value === "string" ? value : "");

export function DeviceRunBlock({ runs }: { runs: DeviceRunArtifact[] }) {
  const t = useTranslations("ChatPanel.deviceRun");
  const anyActive = runs.some((r) => ACTIVE.has(str(r.status)));
  const anyFailed = runs.some((r) => str(r.status) === "failed");
  const [open, setOpen] = useState(anyActive || anyFailed);
  if (runs.length === 0) return null;
  return (
    <div className="mt-2 rounded-xl border border-line bg-surface text-ink" data-testid="device-runs">
      <button
        type="button"
        className="flex w-full items-center gap-2 px-3 py-2 text-left text-xs font-medium"
        aria-expanded={open}
        aria-label={t("toggle")}
        onClick={() => setOpen((v) => !v)}
      >
        <TerminalSquare className="h-4 w-4 text-muted" aria-hidden />
        {/* A fixed heading of the command block, the same in every language. */}
        <span className="flex-1">命令执行 ({runs.length})</span>
        {anyActive ? <span className="h-2 w-2 animate-pulse rounded-full bg-brand" aria-hidden /> : null}
        {anyFailed ? <span className="h-2 w-2 rounded-full bg-danger" aria-hidden /> : null}
        <ChevronDown className={cn("h-4 w-4 transition-transform", open && "rotate-180")} aria-hidden />
      </button>
      <ul className="space-y-2 px-3 pb-3">
        {runs.map((run, index) => (
          <DeviceRunItem key={str(run.run_id) || index} run={run} open={open} />
        ))}
      </ul>
    </div>
  );
}

function DeviceRunItem({ run, open }: { run: DeviceRunArtifact; open: boolean }) {
  const t = useTranslations("ChatPanel.deviceRun");
  const locale = useLocale();
  const [fetched, setFetched] = useState<FetchedRun | null>(null);
  const [checking, setChecking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const status = str(run.status);
  const statusLabel = STATUS_KEYS[status] ? t(`status.${STATUS_KEYS[status]}`) : status;
  const approval = run.approval && typeof run.approval === "object" ? str(run.approval.summary) : "";
  const stdout = (str(fetched?.stdout) || str(run.stdout)).trim();
  const error = str(fetched?.error_message) || str(run.error_message) || str(run.stderr);
  const time = (value: unknown) =>
    typeof value === "string" && value ? formatLocalizedDateTime(value, locale, { dateStyle: "medium", timeStyle: "short" }) : null;

  const check = async () => {
    if (!run.device_id || !run.run_id) return;
    setChecking(true);
    setFailure(null);
    try {
      setFetched((await deviceApi.getRun(run.device_id, run.run_id)) as FetchedRun);
    } catch (caught) {
      setFailure(errorText(caught, t("loadFailed")));
    } finally {
      setChecking(false);
    }
  };

  const started = time(fetched?.started_at);
  const finished = time(fetched?.completed_at);
  return (
    <li className="rounded-lg bg-surface-strong p-2 text-xs">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <p className="font-medium">{str(run.title) || str(run.tool)}</p>
          {run.summary ? <p className="text-muted">{run.summary}</p> : null}
        </div>
        <span className={cn("shrink-0 rounded-full px-2 py-0.5 text-[11px]", status === "failed" ? "bg-danger/15 text-danger" : "bg-brand/15 text-brand-deep")}>
          {statusLabel}
        </span>
      </div>
      {status === "approval_required" && approval ? <p className="mt-1 text-muted">{t("waitingApproval", { summary: approval })}</p> : null}
      {open ? (
        <div className="mt-1 space-y-1">
          {stdout ? <pre className="max-h-40 overflow-auto rounded bg-black/5 p-2 font-mono text-[11px] dark:bg-white/10">{stdout}</pre> : null}
          {error ? <pre className="max-h-40 overflow-auto rounded bg-danger/10 p-2 font-mono text-[11px] text-danger">{error}</pre> : null}
          {run.device_id && run.run_id ? (
            <div className="space-y-0.5">
              <button
                type="button"
                className="rounded-md border border-line px-2 py-0.5 hover:bg-black/5 disabled:opacity-60"
                disabled={checking}
                onClick={() => void check()}
              >
                {checking ? t("checking") : t("checkLatest")}
              </button>
              {fetched?.status ? <p>{t("serverStatus", { status: fetched.status })}</p> : null}
              {started ? <p>{t("started", { time: started })}</p> : null}
              {finished ? <p>{t("finished", { time: finished })}</p> : null}
              {failure ? <p className="text-danger">{failure}</p> : null}
            </div>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}
