#include "lib/commands/command_table.hpp"

#include <exception>
#include <memory>

#include <spdlog/spdlog.h>

#include "base/error.hpp"

namespace larkspan {
namespace {

// Library exceptions stop here: a body that throws rejects its call instead of taking the bridge
// thread or a worker down.
CommandResult run_body(const CommandSpec& spec, appshell::App& app, const CommandArgs& args) {
  try {
    return spec.body(app, args);
  } catch (const std::exception& e) {
    spdlog::error("command {} failed: {}", spec.name, e.what());
    return reject_with(make_error("command_failed", e.what()));
  }
}

void answer(appshell::Responder& responder, CommandResult result) {
  if (result) {
    std::visit([&responder](auto&& value) { responder.resolve(std::move(value)); }, std::move(*result));
  } else {
    responder.reject(std::move(result.error()));
  }
}

}  // namespace

CommandSpec agent_blocking_command(std::string name, std::vector<ArgSpec> args, CommandBody body) {
  return CommandSpec{
      std::move(name), CommandKind::Blocking, std::move(args), std::move(body),
      [](const std::string& text) { return Json(to_wire(make_error("agentd_blocking_task_failed", text))); }};
}

CommandSpec waiting_command(std::string name, std::vector<ArgSpec> args, CommandBody body) {
  return CommandSpec{std::move(name), CommandKind::Sync, std::move(args), std::move(body), nullptr, true};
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

  if (found->kind == CommandKind::Sync) {
    auto args = decode_args(found->name, found->args, invocation.args);
    if (!args) {
      responder->reject(args.error());
      return true;
    }
    if (runs_within_dispatch(*found)) {
      answer(*responder, run_body(*found, app, *args));
      return true;
    }
    auto outcome = std::make_shared<std::optional<CommandResult>>();
    app.runtime().spawn_blocking(
        [spec = std::make_shared<const CommandSpec>(*found), &app, args = std::move(*args), outcome] {
          *outcome = run_body(*spec, app, args);
        },
        [responder, outcome](std::expected<void, std::string> done) {
          if (!done || !outcome->has_value())
            return responder->reject(Json(done ? std::string("task was cancelled") : done.error()));
          answer(*responder, std::move(**outcome));
        });
    return true;
  }

  // The task owns a copy of its row, so a call never depends on the table's lifetime.
  app.runtime().spawn(
      [spec = std::make_shared<const CommandSpec>(*found), &app, responder, payload = std::move(invocation.args)] {
        auto args = decode_args(spec->name, spec->args, payload);
        if (!args) return responder->reject(args.error());
        if (spec->kind == CommandKind::Async) return answer(*responder, run_body(*spec, app, *args));

        auto outcome = std::make_shared<std::optional<CommandResult>>();
        app.runtime().spawn_blocking(
            [spec, &app, args = std::move(*args), outcome] { *outcome = spec->body(app, args); },
            [spec, responder, outcome](std::expected<void, std::string> done) {
              if (!done || !outcome->has_value()) {
                const std::string text = done ? std::string("task was cancelled") : done.error();
                return responder->reject(spec->on_blocking_failure ? spec->on_blocking_failure(text) : Json(text));
              }
              answer(*responder, std::move(**outcome));
            });
      });
  return true;
}

}  // namespace larkspan
