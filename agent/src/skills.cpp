/*
 * Lists the skills found under an agent home and works out how each one would be run. The folders
 * on disk decide which skills exist; the config file only adds details to a folder whose name
 * matches one of its keys. For the runtime, a stored summary that can be read comes first, then a
 * lone Python script, then a configured runner command, then plain instructions, and a skill that
 * fits none of these gets no runtime. Missing folders, unusable JSON and members of the wrong type
 * lead to defaults or absent values, not to errors.
 */
#include "agent/skills.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "agent/home.hpp"
#include "base/json_decode.hpp"

namespace larkspan::agent {

namespace fs = std::filesystem;

namespace {

// Follows links and reports a failed check as absent instead of throwing, so a python link in an
// environment counts only while its target exists.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through and the result
// does not depend on the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The part after the last "."; none when there is no "." or the only one starts the name.
std::optional<std::string_view> extension_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz", and "a." gives an empty view, which is not the same as none. The view
  // points into `name`, so that text must outlive it.
  return name.substr(dot + 1);
}

// Reads every entry of `dir` in the file system's order, skipping entries that cannot be read;
// false when the folder cannot be listed.
template <class Visit>
bool for_each_entry(const fs::path& dir, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return false;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // A visitor returns false to stop early; the folder still counts as listed, so the result
    // stays true.
    if (!visit(*it)) break;
  }
  return true;
}

// Takes null and non-objects, so lookups can be chained without checks between them. A key holding
// JSON null still gives a non-null pointer. The result points into `object`, which must stay alive
// and unchanged while it is used.
const Json* member(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json* object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// The single "scripts/<name>.py" of a skill, when there is exactly one.
std::optional<std::string> single_script(const fs::path& skill_dir) {
  std::vector<std::string> found;
  for_each_entry(skill_dir / "scripts", [&](const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec) || ec) return true;
    const std::string name = entry.path().filename().native();
    if (!is_valid_utf8(name)) return true;
    const auto ext = extension_of(name);
    // The extension is compared in lower case but the name keeps its own spelling, so "Run.PY" is
    // reported as "scripts/Run.PY".
    if (ext && ascii_lower(*ext) == "py") found.push_back("scripts/" + name);
    return true;
  });
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

constexpr std::array<std::string_view, 8> kToolingFolders{"bin", "dist",   "node_modules", "scripts",
                                                          "src", "target", "venv",         ".venv"};
constexpr std::array<std::string_view, 17> kToolingFiles{
    "cargo.toml", "go.mod",       "main.py",    "main.js",        "main.mjs",         "main.cjs",
    "main.ts",    "package.json", "pom.xml",    "pyproject.toml", "requirements.txt", "runner.py",
    "runner.js",  "runner.mjs",   "runner.cjs", "runner.ts",      "setup.py"};
// All three lists are matched against lower-cased text, so their entries must be lower case. Keep
// the array sizes exact: a spare slot would be an empty view, and here it would match a name
// ending in ".".
constexpr std::array<std::string_view, 16> kToolingExtensions{"bat", "cjs", "cmd", "dll", "dylib", "exe", "jar", "js",
                                                              "mjs", "mts", "ps1", "py",  "sh",    "so",  "ts",  "tsx"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Whether the skill folder holds anything that looks like code to run; also true when the folder
// cannot be judged (cannot be listed, or a name that is not UTF-8).
bool has_tooling(const fs::path& skill_dir) {
  bool tooling = false;
  const bool listed = for_each_entry(skill_dir, [&](const fs::directory_entry& entry) {
    const std::string raw = entry.path().filename().native();
    if (raw.empty() || !is_valid_utf8(raw)) {
      tooling = true;
      return false;
    }
    const std::string name = ascii_lower(raw);
    if (name == "skill.md") return true;
    std::error_code ec;
    if (entry.is_directory(ec) && !ec) {
      tooling = one_of(kToolingFolders, name);
    } else {
      const auto ext = extension_of(name);
      tooling = one_of(kToolingFiles, name) || (ext && one_of(kToolingExtensions, *ext));
    }
    // Stopping at the first hit matters, because the next entry would overwrite `tooling` and
    // could set it back to false.
    return !tooling;
  });
  return !listed || tooling;
}

LocalSkillRuntimeSummary knowledge_runtime(std::optional<std::string> installed_at) {
  LocalSkillRuntimeSummary r;
  r.kind = "knowledge";
  r.readiness = "ready";
  r.environment = "instructions";
  r.installed_at = std::move(installed_at);
  return r;
}

}  // namespace

bool is_safe_path_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length is given because the literal holds a NUL, which would otherwise end the view after
  // two characters.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<fs::path> managed_venv_python_path(const fs::path& home, std::string_view name) {
  if (!is_safe_path_name(name)) return std::nullopt;
  return home / std::string(kVenvsDirName) / std::string(name) / "bin" / "python";
}

std::optional<fs::path> managed_venv_python_path(std::string_view name) {
  return managed_venv_python_path(agent_home_dir(), name);
}

fs::path managed_python_dir(const fs::path& home) { return home / std::string(kRuntimesDirName) / "python"; }

fs::path managed_python_dir() { return managed_python_dir(agent_home_dir()); }

std::vector<fs::path> find_skill_dirs(const fs::path& skills_dir) {
  std::vector<fs::path> dirs;
  for_each_entry(skills_dir, [&](const fs::directory_entry& entry) {
    if (is_folder(entry.path()) && path_exists(entry.path() / "SKILL.md")) dirs.push_back(entry.path());
    return true;
  });
  return dirs;
}

std::optional<LocalSkillRuntimeSummary> summarize_skill_runtime(const fs::path& home, const fs::path& skill_dir,
                                                                const std::string& name, const Json* entry) {
  const auto venv_python = managed_venv_python_path(home, name);
  const bool environment_present = venv_python && path_exists(*venv_python);
  // Call this only when `environment_present` is true, since it dereferences `venv_python`. Two
  // steps up from "venvs/x/bin/python" give "venvs/x".
  const auto environment_text = [&] { return path_text(venv_python->parent_path().parent_path()); };
  const auto installed_at = string_member(entry, "installed_at");

  // A runtime the daemon stored for the skill wins, with its readiness brought up to date.
  if (const Json* stored = member(entry, "runtime")) {
    if (auto read = read_local_skill_runtime_summary(*stored)) {
      LocalSkillRuntimeSummary r = std::move(*read);
      if (!r.installed_at) r.installed_at = installed_at;
      // Only this exact kind with setup required is checked against the disk; other stored
      // summaries keep their readiness. A stored "ready" drops to "needs_setup" when the
      // environment's python is gone.
      if (r.kind == "python" && r.requires_setup) {
        if (environment_present) {
          r.readiness = "ready";
          if (!r.environment) r.environment = "venv";
          if (!r.venv_path) r.venv_path = environment_text();
        } else {
          r.readiness = "needs_setup";
        }
      }
      return r;
    }
  }

  std::optional<std::string> runner_command;
  if (const Json* runner = member(entry, "runner"); runner && runner->is_object()) {
    runner_command = string_member(runner, "command");
  }
  const auto script = single_script(skill_dir);
  const bool requirements = path_exists(skill_dir / "scripts" / "requirements.txt");

  if (script) {
    LocalSkillRuntimeSummary r;
    r.kind = "python";
    // With requirements, only the environment decides: a runner command without one still gives
    // "needs_setup". Without requirements, a runner command makes the skill "ready" and its
    // absence leaves it "installed".
    if (requirements) {
      r.readiness = environment_present ? "ready" : "needs_setup";
    } else {
      r.readiness = runner_command ? "ready" : "installed";
    }
    r.has_runner = true;
    r.requires_setup = requirements;
    if (environment_present) {
      r.environment = "venv";
    } else if (runner_command) {
      r.environment = "system";
    }
    r.executable = runner_command;
    r.script = script;
    if (requirements) r.requirements = "scripts/requirements.txt";
    if (environment_present) r.venv_path = environment_text();
    r.installed_at = installed_at;
    return r;
  }

  if (runner_command) {
    LocalSkillRuntimeSummary r;
    r.kind = "command";
    r.readiness = "ready";
    r.has_runner = true;
    r.environment = "custom";
    r.executable = runner_command;
    r.installed_at = installed_at;
    return r;
  }

  // A "scripts" folder is tooling in itself, so a skill with two scripts and no runner ends here
  // with no summary instead of passing as knowledge.
  if (!path_exists(skill_dir / "SKILL.md") || has_tooling(skill_dir)) return std::nullopt;
  return knowledge_runtime(installed_at);
}

std::vector<LocalCapabilitySummary> list_local_skill_summaries(const fs::path& home) {
  const fs::path skills_dir = home / std::string(kSkillsDirName);
  // `entries` and each `entry` below point into this tree, so it has to live until the loop is
  // done.
  const auto config = json::parse_json(read_text_file(home / std::string(kConfigFileName)));
  const Json* entries = nullptr;
  if (config) {
    const Json* skills = member(&*config, "skills");
    if (const Json* e = member(skills, "entries"); e && e->is_object()) entries = e;
  }

  std::vector<LocalCapabilitySummary> list;
  for (const fs::path& dir : find_skill_dirs(skills_dir)) {
    LocalCapabilitySummary s;
    s.name = utf8_lossy(dir.filename().native());
    const Json* entry = member(entries, s.name);
    if (entry && !entry->is_object()) entry = nullptr;

    s.label = string_member(entry, "label").value_or(s.name);
    s.description = string_member(entry, "description");
    const Json* enabled = member(entry, "enabled");
    // Only a real boolean false turns a skill off; "no" or null leaves it on.
    s.enabled = enabled && enabled->is_boolean() ? enabled->get<bool>() : true;
    s.source = string_member(entry, "source").value_or(std::string(kDefaultCapabilitySource));
    s.slug = string_member(entry, "slug");
    s.owner = string_member(entry, "owner");
    s.version = string_member(entry, "version");
    s.moderation = string_member(entry, "moderation");
    s.installed_at = string_member(entry, "installed_at");
    // Copied whatever its type, so a plain string is listed too, although only an object can
    // supply a runner command.
    if (const Json* runner = member(entry, "runner")) s.runner = *runner;
    s.runtime = summarize_skill_runtime(home, dir, s.name, entry);
    list.push_back(std::move(s));
  }
  // Folders arrive in the file system's order, so this makes the result repeatable. The order is
  // by bytes: "A-skill" comes before "a-skill".
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return list;
}

std::vector<LocalCapabilitySummary> list_local_skill_summaries() {
  return list_local_skill_summaries(agent_home_dir());
}

}  // namespace larkspan::agent
