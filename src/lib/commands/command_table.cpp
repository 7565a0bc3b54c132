/*
 * Finds the row for an incoming call by name, decodes its arguments, runs the body where the row's
 * kind says, and answers through the invocation's responder. Quick bodies run on the calling
 * thread, Async ones in a runtime task, and Waiting and Blocking ones on the pool. Each body goes
 * through run_body, which turns a throw into a rejection value, and its result then through
 * answer. The builders fix a row's kind and failure form; with_plan adds a wait plan to a finished
 * row.
 */
#include "lib/commands/command_table.hpp"

#include <exception>
#include <memory>
#include <optional>

#include <spdlog/spdlog.h>

#include "appshell/runtime.hpp"
#include "base/error.hpp"
#include "base/request_arrival.hpp"

namespace larkspan {
namespace {

// Library exceptions stop here: a body that throws rejects its call, in its row's failure form, instead
// of taking the delivering thread or a worker down.
CommandResult run_body(const CommandSpec& spec, appshell::App& app, const CommandArgs& args) {
  try {
    return spec.body(app, args);
  } catch (...) {
    std::string text = appshell::panic_text(std::current_exception());
    // Logged before the text is moved away: a row with a bare failure form sends only its code, so
    // the log is where the detail survives.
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
// Its deadline counts from the request's arrival, and so do the body's own waits; the work is queued
// under the command's name, so one command holds only a few of the pool's threads.
void run_on_blocking_pool(std::shared_ptr<const CommandSpec> spec, appshell::App& app, CommandArgs args,
                          std::shared_ptr<appshell::Responder> responder, RequestClock::time_point arrival) {
  // Must come before args is moved into the work below. A row without a plan gets the defaults.
  const WaitPlan plan = spec->plan ? spec->plan(args) : WaitPlan{};
  // The work returns nothing, so its result travels to the continuation in this shared slot; an
  // empty slot means the body never delivered one.
  auto outcome = std::make_shared<std::optional<CommandResult>>();
  appshell::BlockingWork work;
  work.key = spec->name;
  // With a budget of 5 s, a call that spent 2 s waiting for its decoding task has 3 s left here.
  work.deadline = arrival + plan.budget;
  work.long_wait = plan.long_wait;
  // The application is held by reference, so it must outlive the queued work.
  work.work = [spec, &app, args = std::move(args), outcome, arrival] {
    ServingRequest serving(arrival);
    *outcome = run_body(*spec, app, args);
  };
  work.then = [spec, responder, outcome](std::expected<void, std::string> done) {
    // An error here comes from the runtime, such as a refusal; a throw from the body is already a
    // rejection inside the slot.
    if (!done) return responder->reject(failure_rejection(*spec, std::move(done.error())));
    if (!outcome->has_value())
      return responder->reject(failure_rejection(*spec, std::string(appshell::kCancelledText)));
    answer(*responder, std::move(**outcome));
  };
  app.runtime().spawn_blocking(std::move(work));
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

CommandSpec with_plan(CommandSpec spec, WaitPlan plan) {
  // The arguments are ignored: each call gets the same copy of the plan.
  spec.plan = [plan](const CommandArgs&) { return plan; };
  return spec;
}

CommandSpec with_plan(CommandSpec spec, PlanOf plan) {
  spec.plan = std::move(plan);
  return spec;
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
  // The invocation is still untouched here, so the caller can offer it elsewhere. With duplicate
  // names the first row wins.
  if (!found) return false;
  appshell::App& app = *invocation.app;
  auto responder = invocation.responder;
  // Taken before decoding and queueing, so that both count against the budget.
  const auto arrival = RequestClock::now();

  switch (found->kind) {
    case CommandKind::Quick:
    case CommandKind::Waiting: {
      // Bad arguments are rejected before this function returns, for both kinds.
      auto args = decode_args(found->name, found->args, invocation.args);
      if (!args) {
        responder->reject(args.error());
      } else if (found->kind == CommandKind::Quick) {
        answer(*responder, run_body(*found, app, *args));
      } else {
        run_on_blocking_pool(std::make_shared<const CommandSpec>(*found), app, std::move(*args), responder, arrival);
      }
      return true;
    }
    case CommandKind::Async:
    case CommandKind::Blocking: break;
  }
  // The task may start after the table is gone, so it owns a copy of the row. The arguments are
  // moved out: the caller must not read them after this.
  app.runtime().spawn([spec = std::make_shared<const CommandSpec>(*found), &app, responder,
                       payload = std::move(invocation.args), arrival] {
    auto args = decode_args(spec->name, spec->args, payload);
    if (!args) return responder->reject(args.error());
    if (spec->kind == CommandKind::Async) {
      ServingRequest serving(arrival);
      return answer(*responder, run_body(*spec, app, *args));
    }
    // The second hop: decoding used the task, and the body now moves to the pool so that its wait
    // does not hold the task.
    run_on_blocking_pool(spec, app, std::move(*args), responder, arrival);
  });
  return true;
}

}  // namespace larkspan
