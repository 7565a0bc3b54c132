"use client";

import { RefreshCw } from "lucide-react";
import { useLocale, useTranslations } from "next-intl";
import { useState } from "react";
import { CAPABILITY_PACKS, CAPABILITY_PROFILES, PROFILE_TEXT_KEYS, sameSet } from "@/components/local-runtime/capabilities";
import { type InstallSkillRequest, LocalRecommendedSkillsPanel } from "@/components/local-runtime/RecommendedSkillsPanel";
import { Badge, Button, Muted, Panel, PanelHeader, Pre } from "@/components/local-runtime/ui";
import { cn } from "@/components/ui/cn";
import { formatLocalizedDateTime } from "@/lib/locale/format";
import type { LocalAgentStatus, LocalCapabilitySummary } from "@/lib/native/local-agent";
import type { PressProps } from "@/lib/requests/press";

type Props = {
  status: LocalAgentStatus | null;
  skills: LocalCapabilitySummary[];
  busyAction: string | null;
  selectedProfile: string;
  selectedPacks: string[];
  installDeps: boolean;
  onInstallDeps: (value: boolean) => void;
  onChooseProfile: (profile: string) => void;
  onTogglePack: (pack: string) => void;
  actions: {
    managedPython: PressProps;
    saveCapabilities: PressProps;
    installSkill: (request: InstallSkillRequest) => Promise<void>;
    setupPython: (name: string) => Promise<void>;
    setupPythonPress: (name: string) => PressProps;
    removeSkill: (skill: LocalCapabilitySummary) => PressProps;
  };
};

// The section's capabilities tab: the managed Python, the profile and packs with their recommended
// skills, and the installed skills.
export function AgentCapabilitiesTab(props: Props) {
  const { status, skills, busyAction, selectedProfile, selectedPacks, installDeps, onInstallDeps, onChooseProfile, onTogglePack, actions } = props;
  const t = useTranslations("LocalRuntime.agentSection");
  const locale = useLocale();
  const [pythonDetailsOpen, setPythonDetailsOpen] = useState(false);
  const anyBusy = busyAction !== null;
  const python = status?.managed_python ?? null;
  const pythonInstalled = Boolean(python?.installed && python.executable);
  const pythonFailed = Boolean(python?.last_error);
  const capabilitiesChanged = status !== null && (selectedProfile !== status.capability_profile || !sameSet(selectedPacks, status.enabled_capability_packs));
  const date = (value: string | null | undefined) =>
    value ? (formatLocalizedDateTime(value, locale, { dateStyle: "medium", timeStyle: "short" }) ?? value) : "";
  const pythonBadge = python?.installing
    ? t("managedPython.badges.installing")
    : pythonInstalled
      ? t("managedPython.badges.installed")
      : pythonFailed
        ? t("managedPython.badges.failed")
        : t("managedPython.badges.notInstalled");
  const pythonFolder = python?.path || (status?.state_dir ? `${status.state_dir}/runtimes/python/current` : "~/.larkspan/runtimes/python/current");

  return (
    <>
      <Panel testId="managed-python">
        <PanelHeader
          title={t("managedPython.title")}
          aside={
            <>
              <Badge tone={python?.installing ? "sky" : pythonInstalled ? "emerald" : pythonFailed ? "red" : "slate"}>{pythonBadge}</Badge>
              {python?.proxy_configured ? <Badge tone="slateLight">{t("managedPython.proxyDetected")}</Badge> : null}
            </>
          }
        />
        <div className="flex flex-wrap gap-2">
          <Button variant="primary" {...actions.managedPython}>
            <RefreshCw className={cn("h-4 w-4", busyAction === "managed-python" && "animate-spin")} aria-hidden />
            {pythonInstalled ? t("managedPython.actions.check") : pythonFailed ? t("managedPython.actions.retryDownload") : t("managedPython.actions.install")}
          </Button>
          <Button variant="ghost" aria-expanded={pythonDetailsOpen} onClick={() => setPythonDetailsOpen((open) => !open)}>
            {pythonDetailsOpen ? t("managedPython.collapse") : t("managedPython.expand")}
          </Button>
        </div>
        {pythonDetailsOpen ? (
          <div className="mt-3 grid gap-1.5 text-sm break-all">
            <p className="font-mono text-xs text-ink">{pythonFolder}</p>
            <p className="font-mono text-xs text-ink">{python?.executable || t("managedPython.labels.executableMissing")}</p>
            <p className="text-ink">{python?.asset_name || python?.release_tag || t("managedPython.labels.notInstalled")}</p>
            {python?.target_triple ? <p className="text-xs text-muted">{python.target_triple}</p> : null}
            <p className="text-muted">
              {python?.proxy_configured
                ? `${python.proxy_source || t("managedPython.proxySourceFallback")}: ${python.proxy_url || t("managedPython.proxyConfigured")}`
                : t("managedPython.noProxyConfigured")}
            </p>
            {python?.installed_at ? <p className="text-muted">{t("managedPython.installedAt", { value: date(python.installed_at) })}</p> : null}
            {pythonFailed ? (
              <div className="grid gap-1 rounded-lg border border-danger/30 bg-danger/10 p-3 text-danger">
                <p className="font-semibold">{t("managedPython.lastFailureTitle")}</p>
                <p>{python?.last_error}</p>
                {python?.last_error_hint ? <p>{python.last_error_hint}</p> : null}
                {python?.last_error_at ? <p>{t("managedPython.failedAt", { value: date(python.last_error_at) })}</p> : null}
                {python?.last_error_details ? <Pre>{python.last_error_details}</Pre> : null}
              </div>
            ) : !pythonInstalled ? (
              <Muted>{t("managedPython.notInstalledHint")}</Muted>
            ) : null}
          </div>
        ) : null}
      </Panel>
      <Panel testId="capabilities-card">
        <PanelHeader
          title={t("capabilities.title")}
          aside={
            <Button variant="primary" data-testid="save-capabilities" disabled={!capabilitiesChanged} {...actions.saveCapabilities}>
              {t("capabilities.save")}
            </Button>
          }
        />
        <div className="grid gap-2 sm:grid-cols-3">
          {CAPABILITY_PROFILES.map((profile) => (
            <button
              key={profile}
              type="button"
              aria-pressed={selectedProfile === profile}
              data-testid={`profile-${profile}`}
              onClick={() => onChooseProfile(profile)}
              className={cn("grid gap-1 rounded-xl border p-3 text-left", selectedProfile === profile ? "border-brand bg-brand/10" : "border-line")}
            >
              <span className="font-semibold text-ink">{t(`capabilities.profile.${PROFILE_TEXT_KEYS[profile]}.label`)}</span>
              <span className="text-xs text-muted">{t(`capabilities.profile.${PROFILE_TEXT_KEYS[profile]}.description`)}</span>
            </button>
          ))}
        </div>
        <div className="mt-4 grid gap-2 sm:grid-cols-2">
          {CAPABILITY_PACKS.map((pack) => (
            <label key={pack.id} className="flex items-start gap-3 rounded-xl border border-line p-3">
              <input
                type="checkbox"
                className="mt-1"
                data-testid={`pack-${pack.id}`}
                checked={selectedPacks.includes(pack.id)}
                onChange={() => onTogglePack(pack.id)}
              />
              <span className="grid min-w-0 gap-0.5">
                <span className="flex items-center gap-2 font-medium text-ink">
                  {t(`capabilities.packs.${pack.id}.label`)}
                  <Badge tone={pack.level === "P1" ? "sky" : "amber"}>{pack.level}</Badge>
                </span>
                <span className="text-xs text-muted">{t(`capabilities.packs.${pack.id}.description`)}</span>
              </span>
            </label>
          ))}
        </div>
        <div className="mt-5 border-t border-line pt-5">
          <LocalRecommendedSkillsPanel
            enabledCapabilityPacks={selectedPacks}
            skills={skills}
            installDeps={installDeps}
            busy={anyBusy}
            managedPythonInstalled={pythonInstalled}
            onInstallDepsChange={onInstallDeps}
            onInstallSkill={actions.installSkill}
            onSetupPython={actions.setupPython}
          />
        </div>
      </Panel>
      <Panel testId="installed-skills">
        <PanelHeader title={t("installedSkills.title")} />
        {skills.length === 0 ? (
          <Muted>{t("installedSkills.empty")}</Muted>
        ) : (
          <ul className="grid gap-2">
            {skills.map((skill) => {
              const kind = skill.runtime?.kind;
              const readiness = skill.runtime?.readiness;
              return (
                <li key={skill.name} data-testid="installed-skill" className="flex flex-wrap items-start gap-3 rounded-xl border border-line p-3">
                  <div className="grid min-w-0 flex-1 basis-48 gap-0.5">
                    <span className="flex flex-wrap items-center gap-2 font-medium text-ink">
                      {skill.label || skill.name}
                      <Badge tone={skill.enabled ? "emerald" : "slate"}>{skill.enabled ? "enabled" : "disabled"}</Badge>
                    </span>
                    <span className="text-xs text-muted">{skill.description || skill.name}</span>
                    {readiness === "ready" && kind !== "knowledge" ? (
                      <span className="text-xs text-emerald-700 dark:text-emerald-300">{t("installedSkills.ready")}</span>
                    ) : null}
                    {kind === "knowledge" ? <span className="text-xs text-muted">{t("installedSkills.knowledgeSkill")}</span> : null}
                  </div>
                  <div className="flex flex-wrap gap-2">
                    {kind === "python" && readiness === "needs_setup" ? (
                      <Button {...actions.setupPythonPress(skill.name)}>{t("installedSkills.setupPython")}</Button>
                    ) : null}
                    <Button variant="danger" {...actions.removeSkill(skill)}>
                      {t("installedSkills.remove")}
                    </Button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
      </Panel>
    </>
  );
}
