// The rows of the local agent commands: daemon control, approvals, device, managed Python,
// processes, files and watches, runs, skills, MCP, capabilities and run history.
#pragma once

#include <vector>

#include "lib/commands/command_table.hpp"

namespace larkspan {

std::vector<CommandSpec> agent_commands();

}  // namespace larkspan
