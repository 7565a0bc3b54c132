// Installed skills: their names, folders, entries in config.json and how each one runs.
import fs from "node:fs";
import path from "node:path";
import { readConfig } from "./config.mjs";
import { isPlainObject } from "./files.mjs";

// A skill name becomes a folder name under the agent home, so it must stay one path component.
export function checkSkillName(name) {
  if (typeof name !== "string" || name.trim() === "") throw new Error("skill_name_required");
  if (name.includes("/") || name.includes("\\") || name.includes("\0") || name === "." || name.includes("..")) {
    throw new Error(`invalid_skill_name:${name}`);
  }
  return name;
}

export function skillDir(paths, name) {
  return path.join(paths.skills, checkSkillName(name));
}

export function skillEntry(paths, name) {
  const config = readConfig(paths);
  const entries = isPlainObject(config.skills) && isPlainObject(config.skills.entries) ? config.skills.entries : {};
  return isPlainObject(entries[name]) ? entries[name] : {};
}

export function installedSkillNames(paths) {
  let entries;
  try {
    entries = fs.readdirSync(paths.skills, { withFileTypes: true });
  } catch {
    return [];
  }
  return entries
    .filter((e) => e.isDirectory() && fs.existsSync(path.join(paths.skills, e.name, "SKILL.md")))
    .map((e) => e.name)
    .sort();
}

function pythonScripts(dir) {
  try {
    return fs
      .readdirSync(path.join(dir, "scripts"), { withFileTypes: true })
      .filter((e) => e.isFile() && /\.py$/i.test(e.name))
      .map((e) => `scripts/${e.name}`);
  } catch {
    return [];
  }
}

export function venvPython(paths, name) {
  return path.join(paths.venvs, checkSkillName(name), "bin", "python");
}

export function managedPythonExecutable(paths) {
  const exe = path.join(paths.python, "current", "bin", "python");
  return fs.existsSync(exe) ? exe : null;
}

// The runtime summary the daemon reports for a skill, from its folder and entry.
export function skillRuntime(paths, name) {
  const dir = skillDir(paths, name);
  const entry = skillEntry(paths, name);
  const stored = isPlainObject(entry.runtime) ? entry.runtime : {};
  const runner = isPlainObject(entry.runner) && typeof entry.runner.command === "string" ? entry.runner.command : null;
  const scripts = pythonScripts(dir);
  const installedAt = typeof entry.installed_at === "string" ? entry.installed_at : null;
  if (scripts.length === 1) {
    const requirements = fs.existsSync(path.join(dir, "scripts", "requirements.txt"));
    const venv = fs.existsSync(venvPython(paths, name));
    return {
      kind: "python",
      readiness: requirements ? (venv ? "ready" : "needs_setup") : "ready",
      hasRunner: true,
      requiresSetup: requirements,
      environment: venv ? "venv" : "system",
      executable: runner,
      script: scripts[0],
      requirements: requirements ? "scripts/requirements.txt" : null,
      venvPath: venv ? path.join(paths.venvs, name) : null,
      installedAt,
      preparedAt: typeof stored.preparedAt === "string" ? stored.preparedAt : null,
      lastError: typeof stored.lastError === "string" ? stored.lastError : null,
      managedPythonError: null,
    };
  }
  // A skill without one Python script runs its runner as a command, or is instructions only.
  return {
    kind: runner ? "command" : "knowledge",
    readiness: "ready",
    hasRunner: Boolean(runner),
    requiresSetup: false,
    environment: runner ? "custom" : "instructions",
    executable: runner || null,
    script: null,
    requirements: null,
    venvPath: null,
    installedAt,
    preparedAt: null,
    lastError: null,
    managedPythonError: null,
  };
}

export function skillSummary(paths, name) {
  const entry = skillEntry(paths, name);
  const str = (key) => (typeof entry[key] === "string" ? entry[key] : null);
  return {
    name,
    label: str("label") ?? name,
    description: str("description"),
    enabled: typeof entry.enabled === "boolean" ? entry.enabled : true,
    source: str("source") ?? "managed",
    slug: str("slug"),
    owner: str("owner"),
    version: str("version"),
    moderation: str("moderation"),
    installed_at: str("installed_at"),
    runner: entry.runner ?? null,
    runtime: skillRuntime(paths, name),
  };
}

// The program and arguments that run a skill, with its folder as the working folder.
export function skillInvocation(paths, name, args) {
  const dir = skillDir(paths, name);
  if (!fs.existsSync(path.join(dir, "SKILL.md"))) throw new Error(`skill_not_found:${name}`);
  const runtime = skillRuntime(paths, name);
  const entry = skillEntry(paths, name);
  const runnerArgs = Array.isArray(entry.runner?.args) ? entry.runner.args.filter((a) => typeof a === "string") : [];
  if (runtime.kind === "python") {
    if (runtime.readiness === "needs_setup") throw new Error(`skill_needs_setup:${name}`);
    const python = fs.existsSync(venvPython(paths, name)) ? venvPython(paths, name) : (runtime.executable ?? managedPythonExecutable(paths) ?? "python3");
    return { command: python, args: [path.join(dir, runtime.script), ...args], cwd: dir };
  }
  if (runtime.kind === "command") return { command: runtime.executable, args: [...runnerArgs, ...args], cwd: dir };
  throw new Error(`skill_not_runnable:${name}`);
}
