#pragma once

#include "appshell/builder.hpp"

namespace larkspan {

// The application's registrations: the twelve plugins in their order, the own command handler and
// the setup hook.
appshell::Builder make_builder();

// Builds and runs the application; returns only by ending the process.
[[noreturn]] void app_run();

}  // namespace larkspan
