#pragma once

#include <expected>
#include <string>

#include "appshell/app.hpp"

namespace larkspan {

// Runs once the event loop is ready and the window "main" exists: logging, managed state, tray.
std::expected<void, std::string> setup_hook(appshell::App& app);

}  // namespace larkspan
