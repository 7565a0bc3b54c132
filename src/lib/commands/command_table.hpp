// The application's own commands as data: name, kind, arguments (camelCase keys, types, in the order
// they are read) and body; and the frame that decodes, runs and answers one call.
#pragma once

#include <expected>
#include <functional>
#include <variant>
#include <string>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/invocation.hpp"
#include "base/command_args.hpp"
#include "base/error.hpp"

namespace larkspan {

// A body's outcome: the value that resolves the call (a JSON value, or JSON text kept as it stands so a
// record reaches the page in field order), or the value that rejects it (an error string for every own
// command).
using CommandValue = std::variant<Json, appshell::RawJson>;
using CommandResult = std::expected<CommandValue, Json>;
using CommandBody = std::function<CommandResult(appshell::App&, const CommandArgs&)>;

// A value whose members must reach the page in the order they were written.
inline appshell::RawJson in_field_order(const nlohmann::ordered_json& value) {
  return appshell::RawJson{value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
}

inline CommandResult reject_with(const Error& error) { return std::unexpected(Json(to_wire(error))); }
inline CommandResult reject_with(std::string text) { return std::unexpected(Json(std::move(text))); }

enum class CommandKind {
  Sync,      // decoded and run within the dispatcher's call
  Async,     // decoded and run in a task on the runtime
  Blocking,  // decoded in a task, the body run on the blocking pool
};

struct CommandSpec {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  std::vector<ArgSpec> args;
  CommandBody body;
  // Blocking only: the rejection when the blocking part ends without an outcome, given the runtime's text.
  std::function<Json(const std::string&)> on_blocking_failure;
  // Sync only: the body waits on another process (the daemon, a child, a lock another program holds).
  // Its arguments are decoded within the dispatcher's call as for any sync row, but the body runs on
  // the blocking pool, so one slow peer never holds up the window. A sync row without it is quick: its
  // body runs within the dispatcher's call, on the thread that delivered the request (the main thread).
  bool waits_on_peer = false;
};

// True for a row whose body runs within the dispatcher's call.
inline bool runs_within_dispatch(const CommandSpec& spec) {
  return spec.kind == CommandKind::Sync && !spec.waits_on_peer;
}

// A sync row whose body waits on another process.
CommandSpec waiting_command(std::string name, std::vector<ArgSpec> args, CommandBody body);

// A blocking command of the agent kind: a failed blocking part rejects with
// "agentd_blocking_task_failed:" and the runtime's text.
CommandSpec agent_blocking_command(std::string name, std::vector<ArgSpec> args, CommandBody body);

// Matches the name exactly against `table`; false when no row has it. Otherwise the call is answered
// exactly once: before returning (Sync) or later from a task (Async, Blocking).
bool dispatch_command(const std::vector<CommandSpec>& table, appshell::Invocation& invocation);

// The rows, by area.
std::vector<CommandSpec> dispatcher_commands();       // greet, get_app_info, get_system_info
std::vector<CommandSpec> desktop_service_commands();  // shell locale, clipboard, toast, hotkeys
std::vector<CommandSpec> sign_in_commands();          // the four sign-in commands

}  // namespace larkspan
