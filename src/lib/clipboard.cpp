/*
 * Reads and writes the clipboard by running one PowerShell command per call, and folds a failed
 * start and an unsuccessful exit into the same error code.
 */
#include "lib/clipboard.hpp"

#include "base/text.hpp"

namespace larkspan {

std::expected<std::string, Error> get_local_clipboard(const ProgramSearch& search) {
  auto run = run_powershell(search, "Get-Clipboard");
  if (!run) return std::unexpected(make_error("clipboard_read_failed", run.error().text));
  if (!run->success) return std::unexpected(make_error("clipboard_read_failed", utf8_lossy(run->stderr_bytes)));
  return trim_end_white_space(run->stdout_bytes);
}

std::expected<void, Error> set_local_clipboard(const ProgramSearch& search, const std::string& content) {
  // The content travels through the pipe rather than the command line, so it needs no quoting
  // there.
  auto run = run_powershell(search, "Set-Clipboard", ChildInput::Pipe, content, /*capture_stdout=*/false);
  if (!run) return std::unexpected(make_error("clipboard_write_failed", run.error().text));
  if (!run->success) return std::unexpected(make_error("clipboard_write_failed", utf8_lossy(run->stderr_bytes)));
  return {};
}

}  // namespace larkspan
