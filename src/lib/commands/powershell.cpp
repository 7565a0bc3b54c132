/*
 * Locates an executable in a list of absolute folders and runs PowerShell from there under a
 * deadline. The default search supplies the folders, find_program reduces them to one path, and
 * run_powershell hands that path to run_child. A failed lookup is reported in the same
 * ChildFailure form as a failed start, so callers deal with one error type. The two quoting
 * helpers stand apart from this path and only build text.
 */
#include "lib/commands/powershell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/request_arrival.hpp"

namespace larkspan {
namespace {

std::string os_error_text(int err) { return std::strerror(err); }

// stat follows symbolic links, so a link to a regular file counts. The regular-file test is needed
// because directories usually carry the execute bit too.
bool is_runnable(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

ProgramSearch default_program_search() {
  ProgramSearch search;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, app_dir stays empty and find_program leaves it out.
  if (!ec) search.app_dir = exe.parent_path();
  if (const char* path = std::getenv("PATH")) search.path_env = path;
  return search;
}

std::optional<std::filesystem::path> find_program(std::string_view name, const ProgramSearch& search) {
  std::vector<std::filesystem::path> dirs;
  if (!search.app_dir.empty()) dirs.push_back(search.app_dir);
  dirs.insert(dirs.end(), search.system_dirs.begin(), search.system_dirs.end());
  std::string_view rest = search.path_env;
  while (true) {
    size_t colon = rest.find(':');
    // With no colon left, substr takes the whole remainder, so the last entry is handled before
    // the loop ends. "/usr/bin::bin:/opt/x" adds /usr/bin and /opt/x.
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') dirs.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  for (const auto& dir : dirs) {
    if (!dir.is_absolute()) continue;
    auto candidate = dir / name;
    if (is_runnable(candidate)) return candidate;
  }
  return std::nullopt;
}

std::string windows_quote_arg(std::string_view arg) {
  const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The run of backslashes is doubled and one more escapes the quote: one backslash before a
      // quote becomes three.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  if (quote) {
    out.append(backslashes * 2, '\\');
    out += '"';
  } else {
    out.append(backslashes, '\\');
  }
  return out;
}

std::string windows_command_line(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += windows_quote_arg(arg);
  }
  return out;
}

std::expected<ChildExit, ChildFailure> run_powershell(const ProgramSearch& search, std::string_view command,
                                                      ChildInput input, std::string input_bytes, bool capture_stdout) {
  auto program = find_program("powershell", search);
  if (!program) return std::unexpected(ChildFailure{ChildFailure::Stage::Start, os_error_text(ENOENT), ENOENT});
  ChildRun run{{"-NoProfile", "-Command", std::string(command)}, input, std::move(input_bytes), capture_stdout};
  // Counted from the request's arrival: a call that waited for a thread has that much less.
  return run_child(*program, run, request_arrival() + kPowerShellTimeout);
}

}  // namespace larkspan
