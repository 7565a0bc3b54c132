// The bodies of the shell-locale commands, called by the command dispatcher.
#pragma once

#include <expected>
#include <string>

#include "appshell/app.hpp"

namespace larkspan {

// The current shell locale's code as a bare JSON string ("zh-CN").
std::expected<appshell::Json, std::string> get_shell_locale(appshell::App& app);

// Stores the parsed locale, then relabels the tray icon "main"; answers {"ok": true, "locale": code}.
// The locale stays stored when only the tray update fails.
std::expected<appshell::Json, std::string> set_shell_locale(appshell::App& app, const std::string& locale);

}  // namespace larkspan
