// Recommended skill topics and the scoring that matches registry candidates and installed skills to them.
import type { ClawHubSkillCandidate, LocalCapabilitySummary } from "@/lib/native/local-agent";

export type RecommendedSkillTopic = {
  id: string;
  title: string;
  description: string;
  searchQuery: string;
  keywords: string[];
  packIds: string[];
};

export const RECOMMENDED_SKILL_TOPICS: RecommendedSkillTopic[] = [
  {
    id: "word-docx",
    title: "Word / DOCX",
    description: "Read, generate, and edit Word and DOCX documents.",
    searchQuery: "word docx",
    keywords: ["word", "docx", "document"],
    packIds: ["office_bridge"],
  },
  {
    id: "excel-xlsx",
    title: "Excel / XLSX",
    description: "Work with Excel spreadsheets: read, build and update XLSX files.",
    searchQuery: "excel xlsx",
    keywords: ["excel", "xlsx", "spreadsheet"],
    packIds: ["office_bridge"],
  },
  {
    id: "nano-pdf",
    title: "Nano Pdf",
    description: "Extract text and data from PDF files.",
    searchQuery: "pdf",
    keywords: ["pdf", "document", "extract"],
    packIds: ["office_bridge"],
  },
  {
    id: "summarize",
    title: "Summarize",
    description: "Turn long material into short summaries and digests.",
    searchQuery: "summarize",
    keywords: ["summarize", "summary", "summarization", "digest"],
    packIds: ["research_assistant", "learning_capture"],
  },
  {
    id: "multi-search-engine",
    title: "Multi Search Engine",
    description: "Search the web across several engines at once.",
    searchQuery: "multi search engine",
    keywords: ["search", "engine", "multi", "web"],
    packIds: ["research_assistant"],
  },
  {
    id: "openai-whisper",
    title: "Openai Whisper",
    description: "Transcribe audio and speech into text.",
    searchQuery: "openai whisper",
    keywords: ["whisper", "audio", "speech", "transcribe"],
    packIds: ["research_assistant", "learning_capture"],
  },
  {
    id: "obsidian",
    title: "Obsidian",
    description: "Keep notes and knowledge in an Obsidian vault.",
    searchQuery: "obsidian",
    keywords: ["obsidian", "vault", "note", "knowledge"],
    packIds: ["learning_capture"],
  },
  {
    id: "agent-browser",
    title: "Agent Browser",
    description: "Automate a web browser for repetitive web work.",
    searchQuery: "agent browser",
    keywords: ["browser", "automation", "web"],
    packIds: ["advanced_automation"],
  },
  {
    id: "api-gateway",
    title: "API Gateway",
    description: "Call web APIs through one configured gateway.",
    searchQuery: "api gateway",
    keywords: ["api", "gateway", "request"],
    packIds: ["advanced_automation"],
  },
  {
    id: "mcporter",
    title: "mcporter",
    description: "Bridge MCP servers and tools into the agent.",
    searchQuery: "mcporter",
    keywords: ["mcporter", "mcp", "bridge"],
    packIds: ["advanced_automation"],
  },
  {
    id: "skill-vetter",
    title: "Skill Vetter",
    description: "Review skills before you install them.",
    searchQuery: "skill vetter",
    keywords: ["skill", "vetter", "review"],
    packIds: ["advanced_automation"],
  },
  {
    id: "find-skills",
    title: "Find Skills",
    description: "Discover skills that fit a task.",
    searchQuery: "find skills",
    keywords: ["find", "skills", "discover"],
    packIds: ["advanced_automation"],
  },
];

export type RankedCandidate = ClawHubSkillCandidate & { matchScore: number; keywordCoverage: number };
export type ConfidenceLevel = "high" | "medium" | "low";
export type ConfidenceReason = "noCandidates" | "exactMatch" | "clearLeader" | "needsReview" | "ambiguous" | "notSearched" | "searching" | "searchFailed";

export function normalizeSkillText(value: unknown): string {
  const text = typeof value === "string" ? value : value === undefined || value === null ? "" : String(value);
  return text
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();
}

export function topicWords(topic: RecommendedSkillTopic): string[] {
  const words: string[] = [];
  for (const source of [topic.id, topic.title, topic.searchQuery, ...topic.keywords]) {
    for (const word of normalizeSkillText(source).split(" ")) {
      if (word.length >= 2 && !words.includes(word)) words.push(word);
    }
  }
  return words;
}

export function wordMatch(haystack: string, words: string[]): { matched: number; coverage: number; score: number } {
  if (words.length === 0) return { matched: 0, coverage: 0, score: 0 };
  let matched = 0;
  let score = 0;
  for (const word of words) {
    if (haystack.includes(word)) {
      matched += 1;
      score += word.length >= 6 ? 1.6 : 1.1;
    }
  }
  return { matched, coverage: matched / words.length, score };
}

const joined = (...parts: unknown[]) =>
  parts
    .filter((part) => part !== undefined && part !== null && part !== "")
    .map(normalizeSkillText)
    .join(" ");

export function rankSkillCandidates(topic: RecommendedSkillTopic, candidates: ClawHubSkillCandidate[]): RankedCandidate[] {
  const words = topicWords(topic);
  const title = normalizeSkillText(topic.title);
  const id = normalizeSkillText(topic.id);
  const scored = candidates.map((candidate, index) => {
    const haystack = joined(candidate.displayName, candidate.slug, candidate.summary);
    const match = wordMatch(haystack, words);
    const registry = typeof candidate.score === "number" && Number.isFinite(candidate.score) ? candidate.score : 0;
    let matchScore = match.score + 0.8 * Math.min(registry, 5);
    if (normalizeSkillText(candidate.displayName) === title) matchScore += 5;
    if (normalizeSkillText(candidate.slug) === id) matchScore += 4;
    if (title !== "" && haystack.includes(title)) matchScore += 2;
    return { ranked: { ...candidate, matchScore, keywordCoverage: match.coverage }, registry, index };
  });
  scored.sort((a, b) => b.ranked.matchScore - a.ranked.matchScore || b.registry - a.registry || a.index - b.index);
  return scored.map((entry) => entry.ranked);
}

export function skillConfidence(topic: RecommendedSkillTopic, ranked: RankedCandidate[]): { level: ConfidenceLevel; reason: ConfidenceReason } {
  const [first, second] = ranked;
  if (!first) return { level: "low", reason: "noCandidates" };
  if (normalizeSkillText(first.displayName) === normalizeSkillText(topic.title) || normalizeSkillText(first.slug) === normalizeSkillText(topic.id)) {
    return { level: "high", reason: "exactMatch" };
  }
  // Rounded to whole thousandths so 1.2 written as a sum of scores does not miss by a float bit.
  const lead = Math.round((first.matchScore - (second?.matchScore ?? 0)) * 1000) / 1000;
  if (first.keywordCoverage >= 0.7 && lead >= 1.2) return { level: "high", reason: "clearLeader" };
  if (first.keywordCoverage >= 0.45) return { level: "medium", reason: "needsReview" };
  return { level: "low", reason: "ambiguous" };
}

export function visibleTopics(packs: string[]): RecommendedSkillTopic[] {
  return RECOMMENDED_SKILL_TOPICS.filter((topic) => topic.packIds.some((pack) => packs.includes(pack)));
}

export function matchInstalledSkill(topic: RecommendedSkillTopic, skills: LocalCapabilitySummary[]): LocalCapabilitySummary | null {
  const words = topicWords(topic);
  const title = normalizeSkillText(topic.title);
  let best: { skill: LocalCapabilitySummary; score: number; coverage: number } | null = null;
  for (const skill of skills) {
    const haystack = joined(skill.label, skill.name, skill.slug, skill.description);
    const match = wordMatch(haystack, words);
    let score = match.score;
    if (normalizeSkillText(skill.slug) === normalizeSkillText(topic.id)) score += 4;
    if (normalizeSkillText(skill.label || skill.name) === title) score += 5;
    if (title !== "" && haystack.includes(title)) score += 2;
    if (!best || score > best.score) best = { skill, score, coverage: match.coverage };
  }
  return best && (best.score >= 4 || best.coverage >= 0.6) ? best.skill : null;
}

export type TopicStatus = "not_installed" | "installing" | "installed" | "setup_required" | "available" | "failed";

export function topicStatus(args: { hasError: boolean; running: boolean; installedSkill: LocalCapabilitySummary | null }): TopicStatus {
  if (args.hasError) return "failed";
  if (args.running) return "installing";
  if (args.installedSkill) {
    const readiness = args.installedSkill.runtime?.readiness;
    if (readiness === "ready") return "available";
    if (readiness === "needs_setup") return "setup_required";
    return "installed";
  }
  return "not_installed";
}

// Skills the workbench can start: the runtime says so, or, when it is silent, a runner with a command.
export function runnableSkills(skills: LocalCapabilitySummary[]): LocalCapabilitySummary[] {
  return skills.filter((skill) => {
    const hasRunner = skill.runtime && typeof skill.runtime.hasRunner === "boolean" ? skill.runtime.hasRunner : undefined;
    if (hasRunner !== undefined) return hasRunner;
    const runner = skill.runner;
    return (
      typeof runner === "object" &&
      runner !== null &&
      typeof (runner as { command?: unknown }).command === "string" &&
      (runner as { command: string }).command !== ""
    );
  });
}
