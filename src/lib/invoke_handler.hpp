#pragma once

#include <vector>

#include "appshell/invocation.hpp"
#include "lib/commands/command_table.hpp"

namespace larkspan {

// Every own command, by area. A command appears here only once its body exists; any other name is
// left to the shell, which answers "Command {name} not found".
const std::vector<CommandSpec>& own_commands();

// The dispatcher of the application's own commands: true when the name is one of them.
bool invoke_handler(appshell::Invocation& invocation);

}  // namespace larkspan
