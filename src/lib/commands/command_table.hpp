// The application's own commands as data: name, kind, arguments (camelCase keys, types, in the order
// they are read) and body; and the frame that decodes, runs and answers one call.
#pragma once

#include <chrono>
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

// How a command tells the page that its body ended without an outcome (it threw, was cancelled or was
// refused a thread): its code with the runtime's text as the detail, or its code alone where the
// command's errors are bare codes.
struct FailureForm {
  std::string code = "command_failed";
  bool bare = false;
};

// The one rejection text of such a call, whatever the kind of the command and wherever it was caught.
inline std::string failure_to_wire(const FailureForm& form, std::string runtime_text) {
  return to_wire(form.bare ? make_error(form.code) : make_error(form.code, std::move(runtime_text)));
}

// How long a waiting body may take, counted from the request's arrival (work no thread has taken by then
// is refused unstarted), and whether its wait may last minutes (then it runs on the lane of long waits,
// never on the blocking pool).
struct WaitPlan {
  std::chrono::milliseconds budget = std::chrono::seconds(5);
  bool long_wait = false;
};
using PlanOf = std::function<WaitPlan(const CommandArgs&)>;

// How a row runs. Every body that waits on another process (the daemon, a child, a lock another
// program holds) runs on the blocking pool, whose waits each have a deadline.
enum class CommandKind {
  Quick,     // decoded and run within the dispatcher's call, on the thread that delivered the request
  Waiting,   // decoded within the dispatcher's call, the body run on the blocking pool
  Async,     // decoded and run in a task on the runtime
  Blocking,  // decoded in a task, the body run on the blocking pool
};

struct CommandSpec {
  std::string name;
  CommandKind kind = CommandKind::Quick;
  std::vector<ArgSpec> args;
  CommandBody body;
  // How the page hears of a body that threw, was cancelled or was refused a thread, whatever the kind.
  FailureForm failure;
  // For the rows that run on the blocking pool; none: WaitPlan's defaults.
  PlanOf plan;
};

// The row with a fixed plan, or one that depends on the arguments.
CommandSpec with_plan(CommandSpec spec, WaitPlan plan);
CommandSpec with_plan(CommandSpec spec, PlanOf plan);

// One builder per kind.
CommandSpec quick_command(std::string name, std::vector<ArgSpec> args, CommandBody body);
CommandSpec waiting_command(std::string name, std::vector<ArgSpec> args, CommandBody body);
CommandSpec async_command(std::string name, std::vector<ArgSpec> args, CommandBody body);
CommandSpec blocking_command(std::string name, std::vector<ArgSpec> args, CommandBody body, FailureForm failure = {});

// A blocking command of the agent kind: a body that ends without an outcome rejects with
// "agentd_blocking_task_failed:" and the runtime's text.
CommandSpec agent_blocking_command(std::string name, std::vector<ArgSpec> args, CommandBody body);

// The page's rejection for a call of `spec` whose body ended without an outcome; `runtime_text` is the
// runtime's description ("task panicked: ...", "task was cancelled", "task was refused: ...").
Json failure_rejection(const CommandSpec& spec, std::string runtime_text);

// Matches the name exactly against `table`; false when no row has it. Otherwise the call is answered
// exactly once: before returning (Quick) or later from the blocking pool or a task.
bool dispatch_command(const std::vector<CommandSpec>& table, appshell::Invocation& invocation);

// The rows, by area.
std::vector<CommandSpec> dispatcher_commands();       // greet, get_app_info, get_system_info
std::vector<CommandSpec> desktop_service_commands();  // shell locale, clipboard, toast, hotkeys
std::vector<CommandSpec> sign_in_commands();          // the four sign-in commands

}  // namespace larkspan
