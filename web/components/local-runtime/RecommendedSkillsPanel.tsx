"use client";

import { useTranslations } from "next-intl";
import { type FormEvent, useCallback, useEffect, useMemo, useRef, useState } from "react";
import {
  type ConfidenceLevel,
  type ConfidenceReason,
  matchInstalledSkill,
  rankSkillCandidates,
  type RankedCandidate,
  type RecommendedSkillTopic,
  skillConfidence,
  topicStatus,
  type TopicStatus,
  visibleTopics,
} from "@/components/local-runtime/skill-ranking";
import { Badge, Button, ErrorBox, fieldClassName, Muted } from "@/components/local-runtime/ui";
import { Spinner } from "@/components/ui/Spinner";
import { failureText, type LocalCapabilitySummary, searchClawHubSkills } from "@/lib/native/local-agent";
import type { BadgeTone } from "@/lib/native/local-process";
import { useRequests } from "@/lib/requests/hooks";
import { type PressProps, usePress } from "@/lib/requests/press";

type SearchState = {
  query: string;
  loading: boolean;
  error: string | null;
  candidates: RankedCandidate[];
  confidenceLevel: ConfidenceLevel;
  confidenceReasonKey: ConfidenceReason;
};

export type InstallSkillRequest = { slug: string; displayName?: string | null; installDeps: boolean };

const searchKey = (id: string) => `skill-search:${id}`;

type Props = {
  enabledCapabilityPacks: string[];
  skills: LocalCapabilitySummary[];
  installDeps: boolean;
  busy: boolean;
  managedPythonInstalled: boolean;
  onInstallDepsChange: (value: boolean) => void;
  onInstallSkill: (request: InstallSkillRequest) => Promise<void>;
  onSetupPython: (name: string) => Promise<void>;
};

// Catalog keys are camelCase, so a topic id such as "word-docx" is looked up as "wordDocx".
const topicKey = (id: string) => id.replace(/-([a-z0-9])/g, (_, c: string) => c.toUpperCase());

const STATUS_TONES: Record<TopicStatus, BadgeTone> = {
  available: "emerald",
  setup_required: "amber",
  installing: "sky",
  failed: "red",
  installed: "slate",
  not_installed: "slate",
};

export function LocalRecommendedSkillsPanel(props: Props) {
  const { enabledCapabilityPacks, skills, installDeps, busy, managedPythonInstalled, onInstallDepsChange, onInstallSkill, onSetupPython } = props;
  const t = useTranslations("LocalRuntime.agentSection.recommendedSkills");
  const [searches, setSearches] = useState<Record<string, SearchState>>({});
  const [expanded, setExpanded] = useState<Record<string, boolean>>({});
  const [runningKey, setRunningKey] = useState<string | null>(null);
  const [actionErrors, setActionErrors] = useState<Record<string, string>>({});
  const [manualText, setManualText] = useState("");
  const [manualRunning, setManualRunning] = useState(false);
  const [manualError, setManualError] = useState<string | null>(null);
  const [manualResults, setManualResults] = useState<RankedCandidate[]>([]);
  const requests = useRequests();
  const searchesRef = useRef(searches);
  searchesRef.current = searches;

  const topics = useMemo(() => visibleTopics(enabledCapabilityPacks), [enabledCapabilityPacks]);

  // A newer search of a topic calls off the older one, whose outcome is then dropped.
  const searchTopic = useCallback(
    async (topic: RecommendedSkillTopic, refresh = false) => {
      setSearches((current) => {
        const previous = current[topic.id];
        return {
          ...current,
          [topic.id]: {
            query: topic.searchQuery,
            loading: true,
            error: null,
            candidates: previous?.candidates ?? [],
            confidenceLevel: previous && previous.candidates.length > 0 ? previous.confidenceLevel : "low",
            confidenceReasonKey: previous && previous.candidates.length > 0 ? previous.confidenceReasonKey : "searching",
          },
        };
      });
      const outcome = await requests.load(searchKey(topic.id), () => searchClawHubSkills(topic.searchQuery, { limit: 6, refresh }));
      if (outcome.status === "cancelled") return;
      if (outcome.status === "ok") {
        const reply = outcome.value;
        const ranked = rankSkillCandidates(topic, Array.isArray(reply?.results) ? reply.results : []);
        const { level, reason } = skillConfidence(topic, ranked);
        setSearches((current) => ({
          ...current,
          [topic.id]: { query: topic.searchQuery, loading: false, error: null, candidates: ranked, confidenceLevel: level, confidenceReasonKey: reason },
        }));
      } else {
        const failure = outcome.error;
        setSearches((current) => ({
          ...current,
          [topic.id]: {
            query: topic.searchQuery,
            loading: false,
            error: failureText(failure),
            candidates: [],
            confidenceLevel: "low",
            confidenceReasonKey: "searchFailed",
          },
        }));
      }
    },
    [requests],
  );

  // Every pack list the page hands over (after each load and each pack change, even when its content
  // is the same) searches again the topics that have no candidates yet: a search that failed while
  // the daemon was down is retried once it runs. The searches a run starts end with it: their outcomes
  // are dropped once the list is replaced or the panel leaves, and the next run searches those again.
  useEffect(() => {
    const visible = new Set(topics.map((topic) => topic.id));
    setSearches((current) => Object.fromEntries(Object.entries(current).filter(([id]) => visible.has(id))));
    const started: string[] = [];
    for (const topic of topics) {
      const state = searchesRef.current[topic.id];
      if (state && state.query === topic.searchQuery && state.candidates.length > 0) continue;
      void searchTopic(topic);
      started.push(topic.id);
    }
    return () => {
      for (const id of started) requests.cancel(searchKey(id));
    };
  }, [topics, requests, searchTopic]);

  // One install or setup at a time: a second press while one runs is ignored.
  const action = usePress(async (key: string, run: () => Promise<void>) => {
    setRunningKey(key);
    setActionErrors((current) => Object.fromEntries(Object.entries(current).filter(([k]) => k !== key)));
    try {
      await run();
    } catch (failure) {
      setActionErrors((current) => ({ ...current, [key]: failureText(failure) }));
    } finally {
      setRunningKey(null);
    }
  });
  // Only the row whose action runs says it is busy; the others are inert meanwhile.
  const pressOf = (key: string, run: () => Promise<void>): PressProps => {
    const { "aria-busy": busy, ...props } = action.press(key, run);
    return runningKey === key && busy ? { ...props, "aria-busy": busy } : props;
  };
  const install = (key: string, candidate: RankedCandidate) =>
    pressOf(key, () => onInstallSkill({ slug: candidate.slug, displayName: candidate.displayName, installDeps }));
  const setup = (key: string, name: string) => pressOf(key, () => onSetupPython(name));

  const manualSearch = async (event: FormEvent) => {
    event.preventDefault();
    const text = manualText.trim();
    if (text === "") {
      setManualResults([]);
      setManualError(null);
      return;
    }
    setManualRunning(true);
    setManualError(null);
    try {
      const reply = await searchClawHubSkills(text, { limit: 8, refresh: true });
      const topic: RecommendedSkillTopic = {
        id: text,
        title: text,
        searchQuery: text,
        description: t("manualSearch.resultDescription"),
        keywords: text.split(/\s+/).filter(Boolean),
        packIds: [],
      };
      setManualResults(rankSkillCandidates(topic, Array.isArray(reply?.results) ? reply.results : []));
    } catch (failure) {
      setManualResults([]);
      setManualError(failureText(failure));
    } finally {
      setManualRunning(false);
    }
  };

  const candidateList = (candidates: RankedCandidate[], keyOf: (c: RankedCandidate) => string) => (
    <ul className="grid gap-2">
      {candidates.map((candidate) => (
        <li key={candidate.slug} data-testid="skill-candidate" className="flex flex-wrap items-start gap-3 rounded-lg border border-line p-3">
          <div className="min-w-0 flex-1 basis-40">
            <p className="font-medium text-ink">{candidate.displayName || candidate.slug}</p>
            <p className="text-xs text-muted">{t("labels.slug", { value: candidate.slug })}</p>
            {candidate.summary ? <p className="mt-1 line-clamp-2 text-xs text-muted">{candidate.summary}</p> : null}
          </div>
          <Button {...install(keyOf(candidate), candidate)}>{t("candidateList.install")}</Button>
        </li>
      ))}
    </ul>
  );

  const textOr = (key: string, fallback: string) => (t.has(key) ? t(key) : fallback);

  return (
    <div className="grid gap-4" data-testid="recommended-skills">
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0 flex-1 basis-64">
          <p className="text-xs font-semibold tracking-wider text-brand-deep uppercase">{t("eyebrow")}</p>
          <p className="mt-1 text-sm text-muted">{t("description")}</p>
        </div>
        <label className="flex items-center gap-2 text-sm text-ink">
          <input type="checkbox" checked={installDeps} onChange={(e) => onInstallDepsChange(e.target.checked)} />
          {t("autoInstallDeps")}
        </label>
      </div>
      {topics.length === 0 ? <Muted>{t("empty")}</Muted> : null}
      <div className="grid items-start gap-3 md:grid-cols-2">
        {topics.map((topic) => {
          const state = searches[topic.id];
          const installedSkill = matchInstalledSkill(topic, skills);
          const candidates = state?.candidates ?? [];
          const suggested = candidates[0] ?? null;
          const error = actionErrors[topic.id] ?? null;
          const running = runningKey === topic.id;
          const status = topicStatus({ hasError: error !== null, running, installedSkill });
          const level = state?.confidenceLevel ?? "low";
          const reason = state?.confidenceReasonKey ?? "notSearched";
          const showList = Boolean(expanded[topic.id]) || level === "low" || error !== null || Boolean(state?.error);
          const disabled = busy || running;
          return (
            <div
              key={topic.id}
              data-testid={`skill-topic-${topic.id}`}
              className="grid content-start gap-3 rounded-xl border border-line bg-surface-strong/60 p-4"
            >
              <div className="flex items-start justify-between gap-2">
                <div className="min-w-0">
                  <h4 className="font-semibold text-ink">{textOr(`topics.${topicKey(topic.id)}.title`, topic.title)}</h4>
                  <p className="text-xs text-muted">{textOr(`topics.${topicKey(topic.id)}.description`, topic.description)}</p>
                </div>
                <Badge tone={STATUS_TONES[status]}>{t(`status.${status}`)}</Badge>
              </div>
              <div className="rounded-lg bg-black/[0.03] p-3 text-sm dark:bg-white/[0.04]">
                {installedSkill ? (
                  <>
                    <p className="text-ink">
                      {t("installedSkill.matched")} <span className="font-medium">{installedSkill.label || installedSkill.name}</span>
                    </p>
                    <p className="text-xs text-muted">
                      {installedSkill.slug ? t("labels.slug", { value: installedSkill.slug }) : t("labels.name", { value: installedSkill.name })}
                    </p>
                  </>
                ) : state?.loading ? (
                  <p className="flex items-center gap-2 text-muted">
                    <Spinner className="h-3.5 w-3.5" /> {t("states.searchingCandidates")}
                  </p>
                ) : suggested ? (
                  <>
                    <p className="text-ink">{t("suggestedCandidate", { name: suggested.displayName || suggested.slug })}</p>
                    <p className="text-xs text-muted">{t("labels.slug", { value: suggested.slug })}</p>
                    {suggested.summary ? <p className="mt-1 line-clamp-2 text-xs text-muted">{suggested.summary}</p> : null}
                  </>
                ) : (
                  <p className="text-muted">{t("states.noCandidates")}</p>
                )}
              </div>
              <div className="flex flex-wrap items-center justify-between gap-2 text-xs">
                {state?.error ? <span className="text-danger">{state.error}</span> : <span className="text-muted">{t(`confidenceReasons.${reason}`)}</span>}
                {candidates.length > 1 ? (
                  <button type="button" className="font-medium text-brand-deep" onClick={() => setExpanded((e) => ({ ...e, [topic.id]: !e[topic.id] }))}>
                    {expanded[topic.id] ? t("candidateList.hideCandidates") : t("candidateList.showCandidates")}
                  </button>
                ) : null}
              </div>
              {error ? <ErrorBox>{error}</ErrorBox> : null}
              {showList && candidates.length > 0 ? candidateList(candidates.slice(0, 5), () => topic.id) : null}
              <div className="flex flex-wrap gap-2">
                {status === "not_installed" || status === "failed" ? (
                  <Button variant="primary" disabled={!suggested} {...(suggested ? install(topic.id, suggested) : {})}>
                    {t("actions.installSuggested")}
                  </Button>
                ) : null}
                {status === "setup_required" && installedSkill ? (
                  <Button variant="primary" {...setup(topic.id, installedSkill.name)}>
                    {managedPythonInstalled ? t("actions.prepareRuntime") : t("actions.installAndPrepare")}
                  </Button>
                ) : null}
                <Button disabled={disabled} onClick={() => void searchTopic(topic, true)}>
                  {t("actions.refreshRecommendations")}
                </Button>
              </div>
            </div>
          );
        })}
      </div>
      <form onSubmit={(e) => void manualSearch(e)} className="grid gap-3 rounded-xl border border-line p-4">
        <div>
          <h4 className="font-semibold text-ink">{t("manualSearch.title")}</h4>
          <p className="text-xs text-muted">{t("manualSearch.description")}</p>
        </div>
        <div className="flex flex-wrap gap-2">
          <input
            data-testid="skill-search-input"
            className={`${fieldClassName} flex-1`}
            value={manualText}
            placeholder={t("manualSearch.placeholder")}
            onChange={(e) => setManualText(e.target.value)}
          />
          <Button type="submit" variant="primary" disabled={busy || manualRunning} aria-busy={manualRunning || undefined}>
            {t("actions.searchCandidates")}
          </Button>
        </div>
        {manualError ? <ErrorBox>{manualError}</ErrorBox> : null}
        {manualResults.length > 0 ? candidateList(manualResults, (c) => `manual:${c.slug}`) : null}
      </form>
    </div>
  );
}
