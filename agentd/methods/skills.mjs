// Skills: the installed ones, installing from the registry fixtures ("clawhub:<slug>", no network),
// uninstalling, and searching the registry fixtures.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { updateConfig } from "../lib/config.mjs";
import { isPlainObject, readJsonFile } from "../lib/files.mjs";
import { nowIso } from "../lib/history.mjs";
import { checkSkillName, installedSkillNames, skillDir, skillRuntime, skillSummary } from "../lib/skills.mjs";
import { setupSkillEnv } from "./python.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));

function catalogDir() {
  return path.join(process.env.LARKSPAN_AGENTD_FIXTURES || path.join(here, "..", "fixtures"), "clawhub");
}

function catalog() {
  const list = readJsonFile(path.join(catalogDir(), "index.json"), []);
  return Array.isArray(list) ? list : [];
}

function changeEntries(paths, change) {
  return updateConfig(paths, (config) => {
    const skills = isPlainObject(config.skills) ? { ...config.skills } : {};
    const entries = isPlainObject(skills.entries) ? { ...skills.entries } : {};
    change(entries);
    return { ...config, skills: { ...skills, entries } };
  });
}

const words = (text) =>
  String(text ?? "")
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter(Boolean);

export const methods = {
  list_skills: async (_params, context) => installedSkillNames(context.paths).map((name) => skillSummary(context.paths, name)),

  install_skill: async (params, context) => {
    const source = params.sourcePath;
    if (typeof source !== "string" || !source.startsWith("clawhub:")) throw new Error(`unsupported_skill_source:${source}`);
    const slug = checkSkillName(source.slice("clawhub:".length));
    const item = catalog().find((entry) => entry.slug === slug);
    const from = path.join(catalogDir(), "skills", slug);
    if (!item || !fs.existsSync(path.join(from, "SKILL.md"))) throw new Error(`skill_not_found_in_registry:${slug}`);
    const target = skillDir(context.paths, slug);
    // Copied beside the target first, so a failed copy never leaves half a skill in its place.
    const staging = `${target}.installing-${process.pid}`;
    fs.rmSync(staging, { recursive: true, force: true });
    fs.mkdirSync(context.paths.skills, { recursive: true, mode: 0o700 });
    fs.cpSync(from, staging, { recursive: true });
    fs.rmSync(target, { recursive: true, force: true });
    fs.renameSync(staging, target);
    const installedAt = nowIso();
    await changeEntries(context.paths, (entries) => {
      entries[slug] = {
        label: item.displayName ?? slug,
        description: item.summary ?? null,
        enabled: true,
        source: "clawhub",
        slug,
        owner: item.owner ?? null,
        version: item.version ?? null,
        moderation: item.moderation ?? null,
        installed_at: installedAt,
        ...(isPlainObject(item.runner) ? { runner: item.runner } : {}),
      };
    });
    let setup = null;
    if (params.installDeps === true && skillRuntime(context.paths, slug).requiresSetup) setup = await setupSkillEnv(context, slug);
    return { ok: true, name: slug, slug, installed_at: installedAt, skill: skillSummary(context.paths, slug), setup };
  },

  uninstall_skill: async (params, context) => {
    const name = checkSkillName(params.name);
    const dir = skillDir(context.paths, name);
    if (!fs.existsSync(dir)) throw new Error(`skill_not_found:${name}`);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.rmSync(path.join(context.paths.venvs, name), { recursive: true, force: true });
    await changeEntries(context.paths, (entries) => {
      delete entries[name];
    });
    return { ok: true, name, removed: true };
  },

  search_clawhub_skills: async (params) => {
    const query = words(params.query);
    const limit = Number.isInteger(params.limit) && params.limit > 0 ? params.limit : 10;
    const results = catalog()
      .map((item) => {
        const haystack = words(`${item.slug} ${item.displayName} ${item.summary}`);
        const hits = query.filter((w) => haystack.includes(w)).length;
        return { item, hits };
      })
      .filter(({ hits }) => query.length === 0 || hits > 0)
      .sort((a, b) => b.hits - a.hits || (b.item.score ?? 0) - (a.item.score ?? 0))
      .slice(0, limit)
      .map(({ item, hits }) => ({
        slug: item.slug,
        displayName: item.displayName,
        summary: item.summary,
        score: Math.round((hits + (item.score ?? 0)) * 100) / 100,
        owner: item.owner ?? null,
        version: item.version ?? null,
      }));
    return { results };
  },
};
