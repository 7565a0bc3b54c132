// The managed Python: the machine's own python3 made into an environment under runtimes/python/current
// (nothing is downloaded), and per-skill environments under venvs/<name> built from it.
import { execFile } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { promisify } from "node:util";
import { updateConfig } from "../lib/config.mjs";
import { isPlainObject, readJsonFile, writeJsonFileAtomic } from "../lib/files.mjs";
import { nowIso } from "../lib/history.mjs";
import { checkSkillName, managedPythonExecutable, skillDir, venvPython } from "../lib/skills.mjs";
import { buildStatus } from "./core.mjs";

const run = promisify(execFile);
const basePython = () => process.env.LARKSPAN_AGENTD_PYTHON || "python3";

function requirementLines(file) {
  try {
    return fs
      .readFileSync(file, "utf8")
      .split("\n")
      .map((l) => l.trim())
      .filter((l) => l !== "" && !l.startsWith("#"));
  } catch {
    return [];
  }
}

async function python(args, options = {}) {
  try {
    return await run(args[0], args.slice(1), { maxBuffer: 8 * 1024 * 1024, ...options });
  } catch (error) {
    const detail = (error.stderr || error.message || "").toString().trim().split("\n").slice(-3).join(" ");
    throw new Error(detail);
  }
}

export async function ensureManagedPython(context) {
  const paths = context.paths;
  const runtimeFile = path.join(paths.python, "runtime.json");
  if (!managedPythonExecutable(paths)) {
    context.state.pythonInstalling = true;
    try {
      fs.mkdirSync(paths.python, { recursive: true, mode: 0o700 });
      await python([basePython(), "-m", "venv", "--without-pip", "--system-site-packages", path.join(paths.python, "current")]);
      const { stdout } = await python([managedPythonExecutable(paths) ?? "python3", "-c", "import platform;print(platform.python_version())"]);
      writeJsonFileAtomic(runtimeFile, {
        source: "system-python3",
        executable: managedPythonExecutable(paths),
        version_prefix: stdout.trim(),
        target_triple: `${process.arch}-linux`,
        installed_at: nowIso(),
      });
    } catch (error) {
      const previous = readJsonFile(runtimeFile, {});
      writeJsonFileAtomic(runtimeFile, {
        ...(isPlainObject(previous) ? previous : {}),
        last_error: error.message,
        last_error_code: "managed_python_install_failed",
        last_error_at: nowIso(),
      });
      throw new Error(`managed_python_install_failed:${error.message}`);
    } finally {
      context.state.pythonInstalling = false;
    }
  }
  return buildStatus(context).managed_python;
}

export async function setupSkillEnv(context, name) {
  const paths = context.paths;
  const dir = skillDir(paths, checkSkillName(name));
  if (!fs.existsSync(path.join(dir, "SKILL.md"))) throw new Error(`skill_not_found:${name}`);
  const managed = await ensureManagedPython(context);
  const venv = path.join(paths.venvs, name);
  const record = (runtime) =>
    updateConfig(paths, (config) => {
      const skills = isPlainObject(config.skills) ? { ...config.skills } : {};
      const entries = isPlainObject(skills.entries) ? { ...skills.entries } : {};
      const entry = isPlainObject(entries[name]) ? { ...entries[name] } : {};
      entry.runtime = { ...(isPlainObject(entry.runtime) ? entry.runtime : {}), ...runtime };
      entries[name] = entry;
      return { ...config, skills: { ...skills, entries } };
    });
  try {
    if (!fs.existsSync(venvPython(paths, name))) {
      fs.mkdirSync(paths.venvs, { recursive: true, mode: 0o700 });
      await python([managed.executable, "-m", "venv", "--without-pip", "--system-site-packages", venv]);
    }
    const requirements = path.join(dir, "scripts", "requirements.txt");
    if (requirementLines(requirements).length > 0) {
      // No package index is reachable from here: only what the machine already has can satisfy them.
      await python([venvPython(paths, name), "-m", "pip", "install", "--no-index", "-r", requirements]);
    }
  } catch (error) {
    await record({ lastError: error.message });
    throw new Error(`python_skill_env_failed:${error.message}`);
  }
  const preparedAt = nowIso();
  await record({ venvPath: venv, preparedAt, lastError: null });
  return { ok: true, name, venv_path: venv, python: venvPython(paths, name), prepared_at: preparedAt };
}

export const methods = {
  ensure_managed_python: async (_params, context) => ({ ok: true, managed_python: await ensureManagedPython(context) }),
  setup_python_skill_env: async (params, context) => setupSkillEnv(context, params.name),
};
