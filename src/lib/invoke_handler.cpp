#include "lib/invoke_handler.hpp"

#include "lib/commands/agent_commands.hpp"
#include "lib/commands/command_table.hpp"

namespace larkspan {
namespace {

// Every own command, by area. A command appears here only once its body exists; any other name is
// left to the shell, which answers "Command {name} not found".
const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> rows;
    for (auto part : {dispatcher_commands(), desktop_service_commands(), sign_in_commands(), agent_commands()}) {
      for (auto& row : part) rows.push_back(std::move(row));
    }
    return rows;
  }();
  return table;
}

}  // namespace

bool invoke_handler(appshell::Invocation& invocation) { return dispatch_command(command_table(), invocation); }

}  // namespace larkspan
