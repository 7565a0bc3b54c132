// Clipboard text through PowerShell's Get-Clipboard and Set-Clipboard.
#pragma once

#include <expected>
#include <string>

#include "lib/commands/powershell.hpp"
#include "base/error.hpp"

namespace larkspan {

// The clipboard text: standard output as UTF-8 (invalid sequences as U+FFFD), trailing white space
// removed. Errors: "clipboard_read_failed" with the start failure or the child's standard error.
std::expected<std::string, Error> get_local_clipboard(const ProgramSearch& search);

// Writes `content` to Set-Clipboard's standard input as it is. Errors: "clipboard_write_failed".
std::expected<void, Error> set_local_clipboard(const ProgramSearch& search, const std::string& content);

}  // namespace larkspan
