/*
 * Lists the skills installed under the agent's home folder and works out how each one can run; it
 * also holds the UTF-8 helpers used for names and text. list_local_skill_summaries is driven by
 * the folders on disk: find_skill_dirs picks those with a SKILL.md, and the config file only adds
 * details to them. summarize_skill_runtime then settles the runtime, preferring what the config
 * has stored and otherwise judging by the folder's contents. File system errors are not thrown at
 * these checks but read as "not there". The UTF-8 functions all rest on utf8_sequence, which
 * decides what counts as valid.
 */
#include "agent/skills.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "agent/home.hpp"
#include "lib/json_decode.hpp"

namespace larkspan::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `i`, or 0 with `bad` set to the bytes of its maximal
// invalid prefix (each such prefix becomes one replacement character).
size_t utf8_sequence(std::string_view s, size_t i, size_t& bad) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b0 < 0x80) return 1;
  size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  // The lead byte fixes the number of continuation bytes, and for four leads it also narrows the
  // first of them. 0xE0 and 0xF0 raise the lower bound to shut out overlong forms, 0xED lowers the
  // upper bound to shut out surrogates, and 0xF4 lowers it to stop at U+10FFFF. Other bytes from
  // 0x80 up cannot start a sequence.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned char l = k == 1 ? lo : 0x80;
    const unsigned char h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) return 0;
    // Byte k fits, so the invalid prefix would now include it. For E2 82 20 the second byte sets
    // `bad` to 2 and the third fails, so E2 82 is replaced as one unit and the space is read
    // afresh.
    bad = k + 1;
  }
  return need + 1;
}

// The code point of a valid sequence.
uint32_t decode_at(std::string_view s, size_t i, size_t len) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (len == 1) return b0;
  // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. E3 80 80 gives 3, then 0xC0, then 0x3000.
  uint32_t cp = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  // The error_code overload keeps a failure, such as a folder without search permission, from
  // throwing; it counts as absent.
  return fs::exists(path, ec);
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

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
  // ".venv" has no extension, "a.tar.gz" has "gz", and "notes." has an empty one, which is not the
  // same as none.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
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
    // A visitor returns false to stop early. That still makes the function return true, since
    // false is kept for a folder that could not be opened.
    if (!visit(*it)) break;
  }
  return true;
}

// Accepts null and non-objects so that lookups can be chained without checks between them. The
// pointer leads into `object` and lasts only as long as that value does.
const Json* member(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json* object, std::string_view key) {
  const Json* value = member(object, key);
  // A member of the wrong type is treated as if it were absent.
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
    // The extension is compared without regard to ASCII case, but the name is kept as it is on
    // disk, so "Run.PY" gives "scripts/Run.PY".
    if (ext && ascii_lower(*ext) == "py") found.push_back("scripts/" + name);
    return true;
  });
  // With two or more scripts there is no telling which one to run, so the result is the same as
  // for none.
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

// has_tooling lowers a name before it looks here, so an entry with a capital letter in any of
// these three lists would never match.
constexpr std::array<std::string_view, 8> kToolingFolders{
    "bin", "dist", "node_modules", "scripts", "src", "target", "venv", ".venv"};
constexpr std::array<std::string_view, 17> kToolingFiles{
    "cargo.toml", "go.mod",    "main.py",   "main.js",    "main.mjs",       "main.cjs",
    "main.ts",    "package.json", "pom.xml", "pyproject.toml", "requirements.txt", "runner.py",
    "runner.js",  "runner.mjs", "runner.cjs", "runner.ts", "setup.py"};
// The array size must equal the number of entries. A larger one would pad the list with empty
// strings, and a file called "notes." has an empty extension that would then match.
constexpr std::array<std::string_view, 16> kToolingExtensions{
    "bat", "cjs", "cmd", "dll", "dylib", "exe", "jar", "js",
    "mjs", "mts", "ps1", "py",  "sh",    "so",  "ts",  "tsx"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Whether the skill folder holds anything that looks like code to run; also true when the folder
// cannot be judged (cannot be listed, or a name that is not UTF-8).
bool has_tooling(const fs::path& skill_dir) {
  // Looks at the top level only: a subfolder counts by its name and is not entered. The first hit
  // ends the listing.
  bool tooling = false;
  const bool listed = for_each_entry(skill_dir, [&](const fs::directory_entry& entry) {
    const std::string raw = entry.path().filename().native();
    if (raw.empty() || !is_valid_utf8(raw)) {
      tooling = true;
      return false;
    }
    const std::string name = ascii_lower(raw);
    // Each skill has this file, so it says nothing about tooling.
    if (name == "skill.md") return true;
    std::error_code ec;
    if (entry.is_directory(ec) && !ec) {
      tooling = one_of(kToolingFolders, name);
    } else {
      const auto ext = extension_of(name);
      tooling = one_of(kToolingFiles, name) || (ext && one_of(kToolingExtensions, *ext));
    }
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

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a starting size: one invalid byte grows into the three bytes of U+FFFD.
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(bytes, i, bad);
    if (len == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string_view trim_unicode(std::string_view text) {
  // Forward: skip leading spaces.
  size_t begin = 0;
  while (begin < text.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(text, begin, bad);
    if (len == 0 || !is_unicode_space(decode_at(text, begin, len))) break;
    begin += len;
  }
  // Backward: find the end of the last non-space sequence.
  size_t end = begin;
  // The end is found by scanning forward too, because sequence borders are reliable only from the
  // front. `end` moves past each non-space and stays put on spaces: for "  ab \n" it stops at 4,
  // which gives "ab". Invalid bytes count as non-space and are kept. Text of spaces alone leaves
  // `begin` and `end` equal, so the view is empty.
  size_t i = begin;
  while (i < text.size()) {
    size_t bad = 0;
    const size_t len = utf8_sequence(text, i, bad);
    if (len == 0) {
      i += bad;
      end = i;
      continue;
    }
    if (!is_unicode_space(decode_at(text, i, len))) end = i + len;
    i += len;
  }
  return text.substr(begin, end - begin);
}

bool is_safe_path_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 brings the NUL into the set; built from the literal alone, the view
  // would end before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<fs::path> managed_venv_python_path(const fs::path& home, std::string_view name) {
  // The name becomes one path component, so a separator or ".." must not get through: it could
  // lead out of the environments folder.
  if (!is_safe_path_name(name)) return std::nullopt;
  return home / std::string(kVenvsDirName) / std::string(name) / "bin" / "python";
}

std::optional<fs::path> managed_venv_python_path(std::string_view name) {
  return managed_venv_python_path(agent_home_dir(), name);
}

fs::path managed_python_dir(const fs::path& home) {
  return home / std::string(kRuntimesDirName) / "python";
}

fs::path managed_python_dir() { return managed_python_dir(agent_home_dir()); }

// The result is in the file system's order, which is unspecified; a skills folder that cannot be
// opened gives an empty list.
std::vector<fs::path> find_skill_dirs(const fs::path& skills_dir) {
  std::vector<fs::path> dirs;
  for_each_entry(skills_dir, [&](const fs::directory_entry& entry) {
    if (is_folder(entry.path()) && path_exists(entry.path() / "SKILL.md")) dirs.push_back(entry.path());
    return true;
  });
  return dirs;
}

std::optional<LocalSkillRuntimeSummary> summarize_skill_runtime(const fs::path& home,
                                                                const fs::path& skill_dir,
                                                                const std::string& name,
                                                                const Json* entry) {
  const auto venv_python = managed_venv_python_path(home, name);
  const bool environment_present = venv_python && path_exists(*venv_python);
  // Call only when environment_present holds, since it dereferences venv_python. Going up twice
  // turns <name>/bin/python into <name>.
  const auto environment_text = [&] {
    return path_text(venv_python->parent_path().parent_path());
  };
  const auto installed_at = string_member(entry, "installed_at");

  // A runtime the daemon stored for the skill wins, with its readiness brought up to date.
  if (const Json* stored = member(entry, "runtime")) {
    if (auto read = read_local_skill_runtime_summary(*stored)) {
      LocalSkillRuntimeSummary r = std::move(*read);
      if (!r.installed_at) r.installed_at = installed_at;
      // The stored readiness may be out of date in both directions: an environment may have been
      // built or deleted since. Stored environment and path values are kept, and only gaps are
      // filled.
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
    // With a requirements file, readiness depends on the environment alone, even if a runner
    // command is configured. Without one, a command means "ready" and its absence "installed".
    if (requirements) {
      r.readiness = environment_present ? "ready" : "needs_setup";
    } else {
      r.readiness = runner_command ? "ready" : "installed";
    }
    r.has_runner = true;
    r.requires_setup = requirements;
    // The managed environment takes precedence over a configured command. A script with
    // requirements, a command and no environment is thus "needs_setup" with environment "system".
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

  // Instructions alone qualify as knowledge. A folder with tooling that matched none of the cases
  // above gets no summary, as there is no known way to run it.
  if (!path_exists(skill_dir / "SKILL.md") || has_tooling(skill_dir)) return std::nullopt;
  return knowledge_runtime(installed_at);
}

std::vector<LocalCapabilitySummary> list_local_skill_summaries(const fs::path& home) {
  const fs::path skills_dir = home / std::string(kSkillsDirName);
  const auto config = json::parse_json(read_text_file(home / std::string(kConfigFileName)));
  // Stays null when the config is missing or malformed; the lookups below then yield defaults, so
  // the skills are still listed. It points into `config`, which must outlive the loop.
  const Json* entries = nullptr;
  if (config) {
    const Json* skills = member(&*config, "skills");
    if (const Json* e = member(skills, "entries"); e && e->is_object()) entries = e;
  }

  std::vector<LocalCapabilitySummary> list;
  for (const fs::path& dir : find_skill_dirs(skills_dir)) {
    LocalCapabilitySummary s;
    s.name = lossy_utf8(dir.filename().native());
    // Config entries are matched by folder name, so an entry without a folder does not show up in
    // the list.
    const Json* entry = member(entries, s.name);
    if (entry && !entry->is_object()) entry = nullptr;

    s.label = string_member(entry, "label").value_or(s.name);
    s.description = string_member(entry, "description");
    const Json* enabled = member(entry, "enabled");
    s.enabled = enabled && enabled->is_boolean() ? enabled->get<bool>() : true;
    s.source = string_member(entry, "source").value_or(std::string(kDefaultCapabilitySource));
    s.slug = string_member(entry, "slug");
    s.owner = string_member(entry, "owner");
    s.version = string_member(entry, "version");
    s.moderation = string_member(entry, "moderation");
    s.installed_at = string_member(entry, "installed_at");
    if (const Json* runner = member(entry, "runner")) s.runner = *runner;
    s.runtime = summarize_skill_runtime(home, dir, s.name, entry);
    list.push_back(std::move(s));
  }
  // Orders by byte value, so "Zeta" comes before "alpha".
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  return list;
}

std::vector<LocalCapabilitySummary> list_local_skill_summaries() {
  return list_local_skill_summaries(agent_home_dir());
}

}  // namespace larkspan::agent
