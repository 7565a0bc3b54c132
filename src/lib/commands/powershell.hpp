// Finding and running the PowerShell program that serves the clipboard and toast commands.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/child_process.hpp"

namespace larkspan {

// Where the program is looked for, in this order: the application's own folder, the system folders
// (none on Linux), then the folders of PATH. The current folder is never searched: empty and relative
// PATH entries are skipped.
struct ProgramSearch {
  std::filesystem::path app_dir;
  std::vector<std::filesystem::path> system_dirs;
  std::string path_env;
};

// The running executable's folder and this process's PATH.
ProgramSearch default_program_search();

std::optional<std::filesystem::path> find_program(std::string_view name, const ProgramSearch& search);

// One argument as the Windows command-line convention writes it: quoted when empty or holding a space
// or tab, an inner double quote preceded by a backslash, backslashes before a double quote (or before
// the closing quote) doubled.
std::string windows_quote_arg(std::string_view arg);
// The arguments joined by single spaces, each quoted as above.
std::string windows_command_line(const std::vector<std::string>& args);

// How long one PowerShell call may take, from the request's arrival to the program's exit: a clipboard
// or notification tool that hangs is stopped then, and the command fails with its own code.
inline constexpr std::chrono::seconds kPowerShellTimeout{10};

// Looks "powershell" up and runs it with "-NoProfile", "-Command" and `command`, within kPowerShellTimeout.
std::expected<ChildExit, ChildFailure> run_powershell(const ProgramSearch& search, std::string_view command,
                                                      ChildInput input = ChildInput::Null, std::string input_bytes = {},
                                                      bool capture_stdout = true);

}  // namespace larkspan
