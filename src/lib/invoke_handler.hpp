#pragma once

#include "appshell/invocation.hpp"

namespace larkspan {

// The dispatcher of the application's own commands: true when the name is one of them.
bool invoke_handler(appshell::Invocation& invocation);

}  // namespace larkspan
