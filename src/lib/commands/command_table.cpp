#include "lib/commands/command_table.hpp"

#include <exception>
#include <memory>
#include <optional>

#include <spdlog/spdlog.h>

#include "base/error.hpp"

namespace larkspan {
namespace {

// Library exceptions stop here: a body that throws rejects its call, in its row's failure form, instead
// of taking the delivering thread or a worker down.
CommandResult run_body(const CommandSpec& spec, appshell::App& app, const CommandArgs& args) {
  try {
    return spec.body(app, args);
  } catch (...) {
    std::string text = panic_text(std::current_exception());
    spdlog::error("command {} failed: {}", spec.name, text);
    return std::unexpected(failure_rejection(spec, std::move(text)));
  }
}

void answer(appshell::Responder& responder, CommandResult result) {
  if (result) {
    std::visit([&responder](auto&& value) { responder.resolve(std::move(value)); }, std::move(*result));
  } else {
    responder.reject(std::move(result.error()));
  }
}

// Runs the body on the blocking pool and answers from its outcome; the row is shared so that the call
// never depends on the table's lifetime.
void run_on_blocking_pool(std::shared_ptr<const CommandSpec> spec, appshell::App& app, CommandArgs args,
                          std::shared_ptr<appshell::Responder> responder) {
  auto outcome = std::make_shared<std::optional<CommandResult>>();
  app.runtime().spawn_blocking([spec, &app, args = std::move(args), outcome] { *outcome = run_body(*spec, app, args); },
                               [spec, responder, outcome](std::expected<void, std::string> done) {
                                 if (!done) return responder->reject(failure_rejection(*spec, std::move(done.error())));
                                 if (!outcome->has_value())
                                   return responder->reject(failure_rejection(*spec, std::string(kCancelledText)));
                                 answer(*responder, std::move(**outcome));
                               });
}

}  // namespace

Json failure_rejection(const CommandSpec& spec, std::string runtime_text) {
  return Json(failure_to_wire(spec.failure, std::move(runtime_text)));
}

CommandSpec quick_command(std::string name, std::vector<ArgSpec> args, CommandBody body) {
  return CommandSpec{std::move(name), CommandKind::Quick, std::move(args), std::move(body), {}};
}

CommandSpec waiting_command(std::string name, std::vector<ArgSpec> args, CommandBody body) {
  return CommandSpec{std::move(name), CommandKind::Waiting, std::move(args), std::move(body), {}};
}

CommandSpec async_command(std::string name, std::vector<ArgSpec> args, CommandBody body) {
  return CommandSpec{std::move(name), CommandKind::Async, std::move(args), std::move(body), {}};
}

CommandSpec blocking_command(std::string name, std::vector<ArgSpec> args, CommandBody body, FailureForm failure) {
  return CommandSpec{std::move(name), CommandKind::Blocking, std::move(args), std::move(body), std::move(failure)};
}

CommandSpec agent_blocking_command(std::string name, std::vector<ArgSpec> args, CommandBody body) {
  return blocking_command(std::move(name), std::move(args), std::move(body),
                          FailureForm{.code = "agentd_blocking_task_failed", .bare = false});
}

bool dispatch_command(const std::vector<CommandSpec>& table, appshell::Invocation& invocation) {
  const CommandSpec* found = nullptr;
  for (const auto& spec : table) {
    if (spec.name == invocation.command) {
      found = &spec;
      break;
    }
  }
  if (!found) return false;
  appshell::App& app = *invocation.app;
  auto responder = invocation.responder;

  switch (found->kind) {
    case CommandKind::Quick:
    case CommandKind::Waiting: {
      auto args = decode_args(found->name, found->args, invocation.args);
      if (!args) {
        responder->reject(args.error());
      } else if (found->kind == CommandKind::Quick) {
        answer(*responder, run_body(*found, app, *args));
      } else {
        run_on_blocking_pool(std::make_shared<const CommandSpec>(*found), app, std::move(*args), responder);
      }
      return true;
    }
    case CommandKind::Async:
    case CommandKind::Blocking: break;
  }
  app.runtime().spawn(
      [spec = std::make_shared<const CommandSpec>(*found), &app, responder, payload = std::move(invocation.args)] {
        auto args = decode_args(spec->name, spec->args, payload);
        if (!args) return responder->reject(args.error());
        if (spec->kind == CommandKind::Async) return answer(*responder, run_body(*spec, app, *args));
        run_on_blocking_pool(spec, app, std::move(*args), responder);
      });
  return true;
}

}  // namespace larkspan
