#pragma once

#include <string>
#include <vector>

#include "appshell/builder.hpp"

namespace larkspan {

// The application's registrations: the twelve plugins in their order, the own command handler and
// the setup hook. `args` are the program's arguments as main received them, its path first.
appshell::Builder make_builder(const std::vector<std::string>& args);

// Builds and runs the application with the program's arguments; returns only by ending the process.
[[noreturn]] void app_run(const std::vector<std::string>& args);

}  // namespace larkspan
