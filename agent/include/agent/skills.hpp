// The skills installed in the agent home, as the native side sees them when the daemon is down:
// one capability summary per skill folder, with a runtime summary read from config.json or worked
// out from the folder's contents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.hpp"
#include "base/text.hpp"

namespace larkspan::agent {

// Text of a path with each invalid UTF-8 sequence replaced by U+FFFD.
inline std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

// A name that may be joined into a path under the agent home: not empty, not "." or "..", and
// without a path separator or NUL, so the joined path stays inside its folder.
bool is_safe_path_name(std::string_view name);

// <home>/venvs/<name>/bin/python; nullopt for a name that is not safe to join.
std::optional<std::filesystem::path> managed_venv_python_path(const std::filesystem::path& home, std::string_view name);
std::optional<std::filesystem::path> managed_venv_python_path(std::string_view name);

// <home>/runtimes/python.
std::filesystem::path managed_python_dir(const std::filesystem::path& home);
std::filesystem::path managed_python_dir();

// The subfolders of `skills_dir` that hold "SKILL.md", in the file system's order; nothing when the
// folder cannot be listed.
std::vector<std::filesystem::path> find_skill_dirs(const std::filesystem::path& skills_dir);

// The runtime of one skill: the one stored in its entry (`entry` is the skill's object in
// skills.entries, if any), else one worked out from its folder; nullopt when nothing applies.
std::optional<LocalSkillRuntimeSummary> summarize_skill_runtime(const std::filesystem::path& home,
                                                                const std::filesystem::path& skill_dir,
                                                                const std::string& name, const Json* entry);

// Every skill folder of <home>/skills as a capability summary, sorted by name (byte order).
// Never fails: problems give a shorter or plainer list.
std::vector<LocalCapabilitySummary> list_local_skill_summaries(const std::filesystem::path& home);
std::vector<LocalCapabilitySummary> list_local_skill_summaries();

}  // namespace larkspan::agent
