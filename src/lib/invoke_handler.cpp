/*
 * Joins the rows of four command areas, in a fixed order, into one table built thread-safely on
 * first use, then matches each invocation against that table.
 */
#include "lib/invoke_handler.hpp"

#include "lib/commands/agent_commands.hpp"

namespace larkspan {

const std::vector<CommandSpec>& own_commands() {
  static const std::vector<CommandSpec> table = [] {
    std::vector<CommandSpec> rows;
    for (auto part : {dispatcher_commands(), desktop_service_commands(), sign_in_commands(), agent_commands()}) {
      for (auto& row : part) rows.push_back(std::move(row));
    }
    return rows;
  }();
  return table;
}

bool invoke_handler(appshell::Invocation& invocation) { return dispatch_command(own_commands(), invocation); }

}  // namespace larkspan
