"use client";

import { useTranslations } from "next-intl";
import { useMemo, useState } from "react";
import { runnableSkills } from "@/components/local-runtime/skill-ranking";
import { Badge, Button, fieldClassName, Muted, Panel, PanelHeader, RunLimitOptions } from "@/components/local-runtime/ui";
import type { LocalProcessSession } from "@/components/local-runtime/useLocalProcessSession";
import { useProcessStatusLabels } from "@/components/local-runtime/useProcessStatusLabels";
import { cn } from "@/components/ui/cn";
import { toast } from "@/components/ui/toast-store";
import type { LocalCapabilitySummary } from "@/lib/native/local-agent";
import { formatLocalProcessError, getLocalProcessStatusMeta, parseLocalProcessArgsInput, parseOptionalLocalProcessInteger } from "@/lib/native/local-process";
import { usePress } from "@/lib/requests/press";

type Props = { daemonRunning: boolean; skills: LocalCapabilitySummary[]; session: LocalProcessSession };

export function LocalSkillExecutionWorkbench({ daemonRunning, skills, session }: Props) {
  const t = useTranslations("LocalRuntime.skillWorkbench");
  const labels = useProcessStatusLabels();
  const runnable = useMemo(() => runnableSkills(skills), [skills]);
  const [selected, setSelected] = useState("");
  const [argsText, setArgsText] = useState("");
  const [timeoutText, setTimeoutText] = useState("300000");
  const [noOutputText, setNoOutputText] = useState("60000");

  const runnableKey = runnable.map((skill) => skill.name).join("\u0000");
  const [seenKey, setSeenKey] = useState<string | null>(null);
  if (seenKey !== runnableKey) {
    setSeenKey(runnableKey);
    setSelected((current) => (runnable.some((skill) => skill.name === current) ? current : (runnable[0]?.name ?? "")));
  }

  const start = usePress(async () => {
    const name = selected.trim();
    if (name === "") {
      toast({ title: t("toasts.missingSkillTitle"), description: t("toasts.missingSkillDescription"), variant: "destructive" });
      return;
    }
    try {
      const timeoutMs = parseOptionalLocalProcessInteger(timeoutText);
      const noOutputTimeoutMs = parseOptionalLocalProcessInteger(noOutputText, { allowZero: true });
      await session.startSkill({ name, args: parseLocalProcessArgsInput(argsText), timeoutMs, noOutputTimeoutMs });
      toast({ title: t("toasts.startedTitle"), description: t("toasts.startedDescription", { name }) });
    } catch (failure) {
      toast({ title: t("toasts.failedTitle"), description: formatLocalProcessError(failure), variant: "destructive" });
    }
  });

  const attachedToSkill = session.attachedRunKind === "skill";
  const meta = getLocalProcessStatusMeta(session.activeStatus, labels);
  const selectedSkill = runnable.find((skill) => skill.name === selected);

  return (
    <Panel testId="skill-workbench">
      <PanelHeader title={t("title")} />
      <div className="grid gap-5 lg:grid-cols-2">
        <div className="grid content-start gap-3">
          <select
            data-testid="skill-select"
            className={fieldClassName}
            value={selected}
            disabled={runnable.length === 0}
            onChange={(e) => setSelected(e.target.value)}
            aria-label={t("selectPlaceholder")}
          >
            <option value="">{t("selectPlaceholder")}</option>
            {runnable.map((skill) => (
              <option key={skill.name} value={skill.name}>
                {skill.label || skill.name}
              </option>
            ))}
          </select>
          {runnable.length === 0 ? <Muted>{t("empty")}</Muted> : null}
          {selectedSkill?.description ? <Muted>{selectedSkill.description}</Muted> : null}
          <textarea
            data-testid="skill-args"
            className={cn(fieldClassName, "min-h-20")}
            value={argsText}
            placeholder={t("argsPlaceholder")}
            onChange={(e) => setArgsText(e.target.value)}
          />
          <RunLimitOptions t={t} timeout={timeoutText} onTimeout={setTimeoutText} silence={noOutputText} onSilence={setNoOutputText} />
          <p className="text-xs text-muted">{t("hint")}</p>
          <div>
            <Button
              variant="primary"
              data-testid="skill-start"
              disabled={!daemonRunning || session.launchingKind === "command" || session.isAttaching || selected === ""}
              {...start.press()}
            >
              {session.launchingKind === "skill" ? t("buttons.starting") : t("buttons.start")}
            </Button>
          </div>
        </div>
        <div className="grid min-w-0 content-start gap-3">
          <h3 className="text-sm font-semibold text-ink">{t("currentSession")}</h3>
          {attachedToSkill ? (
            <div className="flex flex-wrap items-center gap-2 text-sm">
              <Badge tone={meta.tone}>{meta.label}</Badge>
              <span className="font-medium text-ink">{session.attachedSkillName || session.attachedSummary || t("skillFallback")}</span>
              <span className="font-mono text-xs text-muted">{t("process", { id: session.processId ?? "-" })}</span>
              {session.groupRunning ? (
                <span data-testid="skill-group-running" role="status" className="basis-full text-amber-700 dark:text-amber-300">
                  {t("groupRunning")}
                </span>
              ) : null}
            </div>
          ) : (
            <Muted>{t("notAttached")}</Muted>
          )}
          <pre
            data-testid="skill-output"
            className="h-56 overflow-auto rounded-lg bg-slate-950 p-3 font-mono text-xs leading-relaxed break-all whitespace-pre-wrap text-slate-100"
          >
            {attachedToSkill ? (
              session.output || <span className="text-slate-400">{t("output.waiting")}</span>
            ) : (
              <span className="text-slate-400">{t("output.description")}</span>
            )}
          </pre>
        </div>
      </div>
    </Panel>
  );
}
