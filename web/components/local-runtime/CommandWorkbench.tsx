"use client";

import { RefreshCw } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useEffect, useRef, useState } from "react";
import { Badge, Button, ErrorBox, Field, fieldClassName, Panel, PanelHeader, RunLimitOptions } from "@/components/local-runtime/ui";
import type { LocalProcessSession } from "@/components/local-runtime/useLocalProcessSession";
import { useProcessStatusLabels } from "@/components/local-runtime/useProcessStatusLabels";
import { cn } from "@/components/ui/cn";
import { toast } from "@/components/ui/toast-store";
import {
  formatLocalProcessError,
  formatLocalProcessTimestamp,
  getLocalProcessStatusMeta,
  LocalProcessInputError,
  parseLocalProcessArgsInput,
  parseOptionalLocalProcessInteger,
} from "@/lib/native/local-process";
import { usePress } from "@/lib/requests/press";

export function LocalCommandWorkbench({ daemonRunning, session }: { daemonRunning: boolean; session: LocalProcessSession }) {
  const t = useTranslations("LocalRuntime.commandWorkbench");
  const locale = useLocale();
  const labels = useProcessStatusLabels();
  const [command, setCommand] = useState("");
  const [argsText, setArgsText] = useState("");
  const [cwd, setCwd] = useState("");
  const [timeoutText, setTimeoutText] = useState("300000");
  const [noOutputText, setNoOutputText] = useState("60000");
  const [envText, setEnvText] = useState("{}");
  const outputRef = useRef<HTMLPreElement>(null);

  useEffect(() => {
    const box = outputRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [session.output]);

  const start = usePress(async () => {
    if (!daemonRunning) {
      toast({ title: t("toasts.daemonNotRunningTitle"), description: t("toasts.daemonNotRunningDescription"), variant: "destructive" });
      return;
    }
    const trimmed = command.trim();
    if (trimmed === "") {
      toast({ title: t("toasts.missingCommandTitle"), description: t("toasts.missingCommandDescription"), variant: "destructive" });
      return;
    }
    let env: Record<string, string>;
    try {
      const envTrimmed = envText.trim();
      const parsed: unknown = envTrimmed === "" ? {} : JSON.parse(envTrimmed);
      if (typeof parsed !== "object" || parsed === null || Array.isArray(parsed)) throw new Error(t("toasts.invalidEnvObjectDescription"));
      env = parsed as Record<string, string>;
    } catch (failure) {
      toast({ title: t("toasts.invalidEnvTitle"), description: formatLocalProcessError(failure), variant: "destructive" });
      return;
    }
    try {
      const timeoutMs = parseOptionalLocalProcessInteger(timeoutText);
      const noOutputTimeoutMs = parseOptionalLocalProcessInteger(noOutputText, { allowZero: true });
      const cwdTrimmed = cwd.trim();
      await session.startCommand({
        command: trimmed,
        args: parseLocalProcessArgsInput(argsText),
        cwd: cwdTrimmed === "" ? undefined : cwdTrimmed,
        env,
        timeoutMs,
        noOutputTimeoutMs,
      });
    } catch (failure) {
      const description = failure instanceof LocalProcessInputError ? t(`parseErrors.${failure.code}`) : formatLocalProcessError(failure);
      toast({ title: t("toasts.runFailedTitle"), description, variant: "destructive" });
    }
  });

  const stop = usePress(async () => {
    try {
      await session.stopAttachedProcess("SIGTERM");
    } catch (failure) {
      toast({ title: t("toasts.stopFailedTitle"), description: formatLocalProcessError(failure), variant: "destructive" });
    }
  });
  const reload = async () => {
    try {
      await session.reloadLogTail();
    } catch (failure) {
      toast({ title: t("toasts.reloadFailedTitle"), description: formatLocalProcessError(failure), variant: "destructive" });
    }
  };

  const meta = getLocalProcessStatusMeta(session.activeStatus, labels);
  const switching = session.launchingKind !== null || session.isAttaching;
  const kindLabel =
    session.attachedRunKind === "skill" ? t("kind.skillSession") : session.attachedRunKind === "command" ? t("kind.commandSession") : t("kind.detached");
  let placeholder: string;
  if (!daemonRunning) placeholder = t("placeholders.daemonNotRunning");
  else if (session.launchingKind === "command") placeholder = t("placeholders.startingCommand");
  else if (session.launchingKind === "skill") placeholder = t("placeholders.startingSkill");
  else if (session.isAttaching) placeholder = t("placeholders.attaching");
  else if (session.processId) placeholder = t("placeholders.noOutputYet");
  else placeholder = t("placeholders.outputHelp");

  return (
    <Panel testId="command-workbench">
      <PanelHeader title={t("title")} description={t("description")} aside={<Badge tone={meta.tone}>{meta.label}</Badge>} />
      <div className="grid gap-5 lg:grid-cols-2">
        <div className="grid content-start gap-3">
          <Field label={t("fields.command")}>
            <input
              data-testid="command-input"
              className={fieldClassName}
              value={command}
              placeholder={t("placeholders.command")}
              onChange={(e) => setCommand(e.target.value)}
            />
          </Field>
          <Field label={t("fields.workingDirectory")}>
            <input className={fieldClassName} value={cwd} placeholder={t("placeholders.workingDirectory")} onChange={(e) => setCwd(e.target.value)} />
          </Field>
          <Field label={t("fields.args")}>
            <input
              data-testid="command-args"
              className={fieldClassName}
              value={argsText}
              placeholder={t("placeholders.args")}
              onChange={(e) => setArgsText(e.target.value)}
            />
          </Field>
          <RunLimitOptions t={t} timeout={timeoutText} onTimeout={setTimeoutText} silence={noOutputText} onSilence={setNoOutputText}>
            <Field label={t("fields.envJson")}>
              <textarea
                className={cn(fieldClassName, "min-h-20 font-mono")}
                value={envText}
                placeholder={t("placeholders.envJson")}
                onChange={(e) => setEnvText(e.target.value)}
              />
            </Field>
          </RunLimitOptions>
          <p className="text-xs text-muted">{t("shellHint")}</p>
          <div className="flex flex-wrap gap-2">
            <Button
              variant="primary"
              data-testid="command-start"
              disabled={!daemonRunning || session.isAttaching || session.launchingKind === "skill"}
              {...start.press()}
            >
              {session.launchingKind === "command" ? t("buttons.starting") : t("buttons.start")}
            </Button>
            <Button variant="danger" disabled={!session.canStopAttached} {...stop.press()}>
              {t("buttons.stop")}
            </Button>
            <Button disabled={!session.processId || session.loadingLogTail} onClick={() => void reload()}>
              <RefreshCw className={cn("h-4 w-4", session.loadingLogTail && "animate-spin")} aria-hidden />
              {t("buttons.reloadLogs")}
            </Button>
            <Button variant="ghost" disabled={!session.canClearSession} onClick={session.clearSession}>
              {t("buttons.clear")}
            </Button>
          </div>
        </div>
        <div className="grid min-w-0 content-start gap-3">
          <h3 className="text-sm font-semibold text-ink">{t("attachedSession")}</h3>
          <dl className="grid grid-cols-[auto_minmax(0,1fr)] gap-x-3 gap-y-1.5 text-sm">
            <dt className="text-muted">{t("labels.processId")}</dt>
            <dd data-testid="session-process-id" className="font-mono break-all text-ink">
              {session.processId ?? t("labels.notAttached")}
            </dd>
            <dt className="text-muted">{t("labels.sessionType")}</dt>
            <dd className="text-ink">
              {kindLabel}
              {session.attachedSkillName ? ` · ${t("labels.skillName", { name: session.attachedSkillName })}` : ""}
            </dd>
            <dt className="text-muted">{t("labels.pidExit")}</dt>
            <dd className="text-ink">
              {t("labels.pidExitValue", { pid: session.processInfo?.pid ?? "-", exit: session.exitCode ?? "-" })}
              {session.signal ? ` · ${t("labels.signal", { signal: session.signal })}` : ""}
            </dd>
            <dt className="text-muted">{t("labels.outputSize")}</dt>
            <dd className="text-ink">
              {t("labels.outputSizeValue", { bytes: session.combinedBytes })}
              {session.hiddenOutputCount > 0 ? ` · ${t("labels.hiddenOutput", { count: session.hiddenOutputCount })}` : ""}
            </dd>
            <dt className="text-muted">{t("labels.summary")}</dt>
            <dd className="break-all text-ink">{session.attachedSummary || session.processInfo?.command || t("labels.noSummary")}</dd>
            <dt className="text-muted">{t("labels.lastOutput")}</dt>
            <dd className="text-ink">{formatLocalProcessTimestamp(session.lastOutputAt, locale) ?? t("labels.noOutputYet")}</dd>
            {session.combinedPath ? (
              <>
                <dt className="text-muted">{t("labels.logFile")}</dt>
                <dd className="font-mono text-xs break-all text-ink">{session.combinedPath}</dd>
              </>
            ) : null}
          </dl>
          {session.groupRunning ? (
            <p data-testid="session-group-running" role="status" className="text-sm text-amber-700 dark:text-amber-300">
              {t("labels.groupRunning")}
            </p>
          ) : null}
          {session.endReason ? (
            <ErrorBox testId="session-end-reason">
              <span className="font-semibold">{t("labels.endReason")}</span> {session.endReason}
            </ErrorBox>
          ) : null}
          <div className="flex items-center justify-between text-sm">
            <span className="font-semibold text-ink">{t("liveOutput")}</span>
            <span data-testid="live-output-state" className="text-xs text-muted">
              {session.isAttachedBusy ? t("liveOutputState.polling") : switching ? t("liveOutputState.switching") : t("liveOutputState.idle")}
            </span>
          </div>
          <pre
            ref={outputRef}
            data-testid="command-output"
            className="h-64 overflow-auto rounded-lg bg-slate-950 p-3 font-mono text-xs leading-relaxed break-all whitespace-pre-wrap text-slate-100"
          >
            {session.output || <span className="text-slate-400">{placeholder}</span>}
          </pre>
          {session.error ? <ErrorBox testId="session-error">{session.error}</ErrorBox> : null}
        </div>
      </div>
    </Panel>
  );
}
