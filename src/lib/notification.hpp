// Toast notifications through a PowerShell script.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "lib/commands/powershell.hpp"
#include "base/error.hpp"

namespace larkspan {

// Replaces the ten characters that mean something to the XML parser or inside a PowerShell
// double-quoted string (& < > " ' $ ` and the three curly double quotes) by decimal character references.
std::string escape_toast_text(std::string_view text);

// The one-line script that loads the toast types, builds the generic two-line toast and shows it
// through the notifier "Larkspan".
std::string toast_script(std::string_view title, std::string_view body);

// Errors: "notification_failed" with the start failure or the child's standard error.
std::expected<void, Error> show_local_notification(const ProgramSearch& search, std::string_view title,
                                                   std::string_view body);

}  // namespace larkspan
