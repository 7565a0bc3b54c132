/*
 * Builds the command rows through which the page reaches the local agent daemon. A row joins a
 * command name and its argument specs to a body; most bodies come from daemon_body, which turns
 * the decoded arguments into params, sends one request through daemon_call and hands the outcome
 * to a reply function. The reply either passes the daemon's JSON on unchanged or reads it into a
 * record and writes that record out again. Other rows call agent functions directly. A row's wait
 * plan has to suit its timeout, and its argument specs have to use the same keys as its params.
 */
#include "lib/commands/agent_commands.hpp"

#include "agent/device.hpp"
#include "agent/home.hpp"
#include "agent/lifecycle.hpp"
#include "agent/managed_python.hpp"
#include "agent/mcp.hpp"
#include "agent/records.hpp"
#include "agent/rpc_client.hpp"
#include "agent/skills.hpp"
#include "agent/status.hpp"
#include "base/json_decode.hpp"
#include "base/request_arrival.hpp"

namespace larkspan {
namespace {

using agent::kAgentdLongReadTimeoutSecs;
using agent::kAgentdReadTimeoutSecs;
using appshell::App;
namespace code = agent::decode_code;

// Start lets a request bring up a daemon when none is running; NoStart only uses the one on
// record, so the command fails if that daemon is gone.
enum class Daemon { Start, NoStart };
// Whether a request may be sent again when its daemon was lost before it answered: reads and waits may;
// a start, a stop or a write may not, since the lost daemon may have done it already.
enum class Repeat { Once, Never };

// The daemon a request goes to: started first when the row says so (a start is a wait with a deadline
// of its own, not charged to the request's), else the one the record names.
std::expected<agent::RuntimeMeta, Error> daemon_for(Daemon daemon, RequestClock::time_point& deadline) {
  // The record is returned without checking that its daemon still answers, which is why
  // daemon_call probes it before following to it.
  if (daemon == Daemon::NoStart) return agent::load_runtime_meta();
  // Measures the start and moves the caller's deadline by the same amount. If starting takes 5
  // seconds, the deadline moves 5 seconds later and the request keeps its full time.
  const auto before = RequestClock::now();
  auto started = agent::ensure_agentd_running();
  deadline += RequestClock::now() - before;
  return started;
}

// One daemon request. The deadline counts from the call's arrival. When the daemon was lost before it
// answered (killed, replaced by the program because it stopped answering, or it answered that it handed
// the process over to the daemon that replaced it) and another one answers now, a request that is safe to
// repeat is asked of that one: the processes of a replaced daemon are taken over by the next, so a wait or
// a read gets the answer it would have got. A replacement may follow another, so the request follows a
// few times, within the same deadline. Any request that was not sent at all, its daemon replaced already,
// goes to the next one.
std::expected<Json, Error> daemon_call(Daemon daemon, Repeat repeat, std::string_view method, const Json& params,
                                       unsigned timeout) {
  // Counts the requests made after the first one, so a single call sends at most five. Without a
  // bound, daemons that keep replacing each other could hold the call in the loop.
  constexpr int kFollowedDaemons = 4;
  // Time spent queued before this point counts against the request: with a 10 second timeout and 3
  // seconds of queueing, 7 seconds remain.
  auto deadline = request_arrival() + std::chrono::seconds(timeout);
  // Must come before the request, because it may move the deadline that the request is given.
  auto current = daemon_for(daemon, deadline);
  if (!current) return std::unexpected(current.error());
  auto result = agent::call_agentd_rpc(*current, method, params, timeout, deadline);
  // Only errors that mean the daemon was lost enter the loop; an ordinary error answer from a live
  // daemon goes straight back to the caller.
  for (int followed = 0; followed < kFollowedDaemons && !result && agent::lost_agentd(result.error()); ++followed) {
    // A request that never left is asked of the next daemon whatever it is.
    if (repeat == Repeat::Never && !agent::unsent_agentd_call(result.error())) break;
    // With Daemon::Start this may start a replacement, and that start extends the deadline again.
    const auto next = daemon_for(daemon, deadline);
    // The same record means nothing has replaced the lost daemon, so asking again would reach the
    // same one. Breaking here keeps the request's own error as the result, even when it was the
    // new start that failed.
    if (!next || *next == *current) break;
    // A started daemon has just been ensured to run, but a recorded one may be stale, so it has to
    // pass a health probe before the request goes to it.
    if (daemon == Daemon::NoStart && !agent::probe_agentd_health(*next)) break;
    current = next;
    result = agent::call_agentd_rpc(*current, method, params, timeout, deadline);
  }
  // Holds the outcome of the last request sent, either its answer or the error that ended the
  // loop.
  return result;
}

// Rows whose daemon request may last up to kAgentdLongReadTimeoutSecs (a followed process, a tool run):
// they wait on the lane of long waits, so the blocking pool stays free for the quick ones.
constexpr WaitPlan kLongWait{std::chrono::seconds(kAgentdLongReadTimeoutSecs), true};
CommandSpec long_wait(CommandSpec spec) { return with_plan(std::move(spec), kLongWait); }

// The default reply: an error becomes a rejection, and a success is moved out as the daemon sent
// it, with no check of its shape. Taking the argument by value is what allows the move.
CommandResult pass_on(std::expected<Json, Error> result) {
  if (!result) return reject_with(result.error());
  return std::move(*result);
}

// A record written by its writer reaches the page as that text, in field order.
CommandResult written(std::string text) { return appshell::RawJson{std::move(text)}; }

// Reads the daemon's JSON into a T and writes that T out as text, so the page gets the fields of
// the record rather than whatever the daemon sent. T is deduced from both function pointers, so a
// reader paired with another type's writer does not compile. Both a failed request and a failed
// re-encoding end as rejections.
template <class T>
CommandResult as_record(std::expected<Json, Error> result, std::string_view decode_code,
                        agent::Read<T> (*read)(const Json&), void (*write)(const T&, std::string&)) {
  if (!result) return reject_with(result.error());
  auto text = agent::reencode(*result, decode_code, read, write);
  if (!text) return reject_with(text.error());
  return written(*text);
}

// Uses the same writer as the daemon path in list_with_fallback, so the page gets one format from
// either source.
CommandResult skill_summaries(const std::vector<agent::LocalCapabilitySummary>& list) {
  std::string out;
  agent::write_local_capability_summaries(list, out);
  return written(out);
}

// The listing fallback: only a failed health probe leads to the local files.
template <class Local>
CommandResult list_with_fallback(std::string_view method, std::string_view decode_code, Local local) {
  if (!agent::probe_agentd_health(agent::load_runtime_meta())) return skill_summaries(local());
  // Once the probe has passed, an error here is reported to the page and the local list is not
  // consulted. The call does not go through daemon_call, so it does not follow a replaced daemon.
  return as_record(agent::call_agentd_rpc(method, Json::object(), kAgentdReadTimeoutSecs), decode_code,
                   agent::read_local_capability_summaries, agent::write_local_capability_summaries);
}

// A row whose body is one daemon request with params built from the arguments.
using ParamsOf = std::function<Json(const CommandArgs&)>;
using Reply = std::function<CommandResult(std::expected<Json, Error>)>;

// The returned body runs long after this function has returned, so everything is captured by
// value. When it runs, the params are built first, then the request is made, and the reply sees
// the final outcome after any followed daemons.
CommandBody daemon_body(Daemon daemon, Repeat repeat, std::string method, unsigned timeout, ParamsOf params,
                        Reply reply = pass_on) {
  return
      [=](App&, const CommandArgs& args) { return reply(daemon_call(daemon, repeat, method, params(args), timeout)); };
}

// Sends an empty object, not null, for methods without parameters.
ParamsOf no_params() {
  return [](const CommandArgs&) { return Json::object(); };
}

// The params object of the given keys, each the decoded argument (a default already applied), or
// `absent` when not given.
ParamsOf params_of(std::vector<std::pair<std::string, Json>> keys) {
  // The keys here must match the names in the row's ArgSpec list, since the lookup is by that
  // string.
  return [keys = std::move(keys)](const CommandArgs& args) {
    Json params = Json::object();
    // Every listed key is sent. For `read_local_process_log` with only `processId` "p1", the
    // daemon gets `processId` "p1", `stream` "combined", and null for both `offset` and
    // `maxBytes`.
    for (const auto& [key, absent] : keys) params[key] = args.has(key) ? args.json(key) : absent;
    return params;
  };
}

// Binds a reader and a writer into a Reply for daemon_body. The decode code is captured as a view,
// so it has to refer to text that outlives the row.
template <class T>
Reply record_reply(std::string_view decode_code, agent::Read<T> (*read)(const Json&),
                   void (*write)(const T&, std::string&)) {
  return [decode_code, read, write](std::expected<Json, Error> result) {
    return as_record(std::move(result), decode_code, read, write);
  };
}

ArgSpec text(std::string key) { return required_arg(std::move(key), ArgType::Text); }
// The fallback is null unless the row names one, as `stream` does with "combined".
ArgSpec opt(std::string key, ArgType type, Json fallback = nullptr) {
  return optional_arg(std::move(key), type, std::move(fallback));
}

// As an absent value it keeps the key in the params, set to null. It must stay above
// kSkillRunKeys, whose static initialization copies it.
const Json kNull = nullptr;

// The params side of process_args; a row must pass the same flag to both, or `detached` would be
// accepted and not sent, or sent without being accepted.
std::vector<std::pair<std::string, Json>> process_keys(bool with_detached) {
  // Absent `args` and `env` go out as an empty list and an empty object, so the daemon gets a
  // container in both cases; the other keys go out as null.
  std::vector<std::pair<std::string, Json>> keys = {
      {"command", kNull},   {"args", Json::array()},     {"cwd", kNull}, {"env", Json::object()}, {"shell", kNull},
      {"timeoutMs", kNull}, {"noOutputTimeoutMs", kNull}};
  if (with_detached) keys.emplace_back("detached", false);
  return keys;
}

std::vector<ArgSpec> process_args(bool with_detached) {
  std::vector<ArgSpec> args = {text("command"),
                               opt("args", ArgType::TextList),
                               opt("cwd", ArgType::Text),
                               opt("env", ArgType::Any),
                               opt("shell", ArgType::Text),
                               opt("timeoutMs", ArgType::U32),
                               opt("noOutputTimeoutMs", ArgType::U32)};
  // No default is set here; the false for an absent `detached` comes from process_keys.
  if (with_detached) args.push_back(opt("detached", ArgType::Boolean));
  return args;
}

// Shared by the rows that run a skill to its end and that start it as a process. Keep its keys in
// step with skill_run_args.
const std::vector<std::pair<std::string, Json>> kSkillRunKeys = {
    {"name", kNull}, {"args", Json::array()}, {"timeoutMs", kNull}, {"noOutputTimeoutMs", kNull}};

std::vector<ArgSpec> skill_run_args() {
  return {text("name"), opt("args", ArgType::TextList), opt("timeoutMs", ArgType::U32),
          opt("noOutputTimeoutMs", ArgType::U32)};
}

// These rows bypass daemon_call, so its rules on repeating a request and following a replaced
// daemon do not apply to them.
void add_service_rows(std::vector<CommandSpec>& rows) {
  rows.push_back(agent_blocking_command("get_local_agent_status", {}, [](App&, const CommandArgs&) -> CommandResult {
    auto status = agent::build_local_agent_status();
    if (!status) return reject_with(status.error());
    std::string out;
    agent::write_local_agent_status(*status, out);
    return written(out);
  }));
  // Answers with the daemon's runtime record, whether it was already running or had to be started.
  rows.push_back(agent_blocking_command("start_local_agent_service", {}, [](App&, const CommandArgs&) -> CommandResult {
    auto meta = agent::ensure_agentd_running();
    if (!meta) return reject_with(meta.error());
    return written(agent::write_runtime_meta(*meta));
  }));
  rows.push_back(agent_blocking_command("stop_local_agent_service", {}, [](App&, const CommandArgs&) -> CommandResult {
    // The port is read from the record when the command runs, not when the row is built, so it
    // belongs to the daemon recorded at that moment.
    auto stopped = agent::stop_agentd(agent::load_runtime_meta().port);
    if (!stopped) return reject_with(stopped.error());
    return agent::to_json(*stopped);
  }));
  // Lets the page name the daemon method itself. The plan is a function of the arguments because
  // the same command can be quick or long.
  rows.push_back(with_plan(
      agent_blocking_command("invoke_local_agent_rpc",
                             {text("method"), opt("params", ArgType::Any), opt("longRunning", ArgType::Boolean, false)},
                             [](App&, const CommandArgs& args) {
                               // Absent params become an empty object; given ones are passed on
                               // whatever their JSON type.
                               const Json params = args.has("params") ? args.json("params") : Json::object();
                               // The plan below reads the same flag with the same default. If the
                               // two disagreed, a long request could occupy the pool meant for
                               // quick ones.
                               const unsigned timeout = args.opt_flag("longRunning").value_or(false)
                                                            ? kAgentdLongReadTimeoutSecs
                                                            : kAgentdReadTimeoutSecs;
                               auto result = agent::call_agentd_rpc(args.text("method"), params, timeout);
                               if (!result) return reject_with(result.error());
                               // The lambda declares no return type, so its return statements must
                               // agree; the explicit CommandResult makes them do so.
                               return CommandResult(std::move(*result));
                             }),
      [](const CommandArgs& args) { return args.opt_flag("longRunning").value_or(false) ? kLongWait : WaitPlan{}; }));
}

void add_approval_rows(std::vector<CommandSpec>& rows) {
  // Does not start a daemon just to list approvals; without a running one the command is rejected.
  rows.push_back(agent_blocking_command(
      "list_local_approvals", {},
      daemon_body(Daemon::NoStart, Repeat::Once, "list_approvals", kAgentdReadTimeoutSecs, no_params(),
                  record_reply(code::kApprovals, agent::read_local_approvals, agent::write_local_approvals))));
  // Makes two rows over one daemon method, differing only in the command name and the decision
  // sent.
  for (const auto& [name, decision] :
       {std::pair{"approve_local_approval", "approve"}, std::pair{"deny_local_approval", "deny"}}) {
    // Resolving an approval changes state, so it goes to another daemon only if the first request
    // was never sent.
    rows.push_back(
        waiting_command(name, {text("approvalId")},
                        daemon_body(Daemon::NoStart, Repeat::Never, "resolve_approval", kAgentdReadTimeoutSecs,
                                    [decision = std::string(decision)](const CommandArgs& args) {
                                      return Json{{"approvalId", args.text("approvalId")}, {"decision", decision}};
                                    })));
  }
}

// The agent functions called here make their own requests, and pass_on hands their JSON or error
// to the page unchanged.
void add_device_and_python_rows(std::vector<CommandSpec>& rows) {
  rows.push_back(waiting_command(
      "pair_local_device", {text("serverUrl"), text("accessToken"), text("name")}, [](App&, const CommandArgs& args) {
        return pass_on(agent::pair_local_device(args.text("serverUrl"), args.text("accessToken"), args.text("name")));
      }));
  rows.push_back(waiting_command(
      "set_local_device_credentials",
      {text("serverUrl"), text("deviceId"), text("deviceToken"), opt("name", ArgType::Text),
       opt("platform", ArgType::Text), opt("deviceFamily", ArgType::Text), opt("clientVersion", ArgType::Text)},
      [](App&, const CommandArgs& args) {
        // The fields are filled by position and most are text, so swapping two would still compile
        // and send the wrong values. The last four stay optional rather than becoming empty
        // strings.
        return pass_on(agent::send_device_credentials(agent::DeviceCredentials{
            args.text("serverUrl"), args.text("deviceId"), args.text("deviceToken"), args.opt_text("name"),
            args.opt_text("platform"), args.opt_text("deviceFamily"), args.opt_text("clientVersion")}));
      }));
  rows.push_back(waiting_command("clear_local_device_credentials", {}, [](App&, const CommandArgs&) {
    return pass_on(agent::clear_local_device_credentials());
  }));
  rows.push_back(waiting_command("update_local_device_name", {text("name")}, [](App&, const CommandArgs& args) {
    return pass_on(agent::update_local_device_name(args.text("name")));
  }));
  // This row and the next prepare a Python environment, so both wait on the long lane.
  rows.push_back(long_wait(agent_blocking_command("ensure_local_managed_python", {}, [](App&, const CommandArgs&) {
    return pass_on(agent::ensure_local_managed_python());
  })));
  rows.push_back(long_wait(agent_blocking_command(
      "setup_local_python_skill_env", {text("name")},
      [](App&, const CommandArgs& args) { return pass_on(agent::setup_local_python_skill_env(args.text("name"))); })));
}

void add_process_rows(std::vector<CommandSpec>& rows) {
  // The other rows that return a managed process use the same reader and writer but build their
  // own reply, because each passes a different decode code.
  const auto process =
      record_reply(code::kProcess, agent::read_local_managed_process, agent::write_local_managed_process);
  // Repeating a start could leave two processes running, so it is marked Never.
  rows.push_back(waiting_command("start_local_process", process_args(true),
                                 daemon_body(Daemon::Start, Repeat::Never, "start_process", kAgentdReadTimeoutSecs,
                                             params_of(process_keys(true)), process)));
  // Looking up a process changes nothing, so the request may follow a replaced daemon.
  rows.push_back(waiting_command(
      "get_local_process", {text("processId")},
      daemon_body(
          Daemon::Start, Repeat::Once, "get_process", kAgentdReadTimeoutSecs, params_of({{"processId", kNull}}),
          record_reply(code::kProcessGet, agent::read_local_managed_process, agent::write_local_managed_process))));
  rows.push_back(
      waiting_command("list_local_processes", {},
                      daemon_body(Daemon::Start, Repeat::Once, "list_processes", kAgentdReadTimeoutSecs, no_params(),
                                  record_reply(code::kProcessList, agent::read_local_managed_processes,
                                               agent::write_local_managed_processes))));
  // `timeoutMs` is only a parameter for the daemon; the request itself always has the long
  // timeout. The long timeout and long_wait belong together here.
  rows.push_back(long_wait(
      agent_blocking_command("wait_local_process", {text("processId"), opt("timeoutMs", ArgType::U32)},
                             daemon_body(Daemon::Start, Repeat::Once, "wait_process", kAgentdLongReadTimeoutSecs,
                                         params_of({{"processId", kNull}, {"timeoutMs", kNull}}),
                                         record_reply(code::kProcessWait, agent::read_local_command_execution_result,
                                                      agent::write_local_command_execution_result)))));
  // The caller passes its own `cursor`, so asking a replacement daemon for the same slice is
  // treated as a plain read.
  rows.push_back(waiting_command("poll_local_process_output",
                                 {text("processId"), opt("cursor", ArgType::U64), opt("maxBytes", ArgType::U32)},
                                 daemon_body(Daemon::Start, Repeat::Once, "poll_process_output", kAgentdReadTimeoutSecs,
                                             params_of({{"processId", kNull}, {"cursor", kNull}, {"maxBytes", kNull}}),
                                             record_reply(code::kProcessOutput, agent::read_local_process_output_slice,
                                                          agent::write_local_process_output_slice))));
  // "combined" appears both as the argument's default and as the params' absent value; change both
  // together.
  rows.push_back(waiting_command(
      "read_local_process_log",
      {text("processId"), opt("stream", ArgType::Text, "combined"), opt("offset", ArgType::U64),
       opt("maxBytes", ArgType::U32)},
      daemon_body(Daemon::Start, Repeat::Once, "read_process_log", kAgentdReadTimeoutSecs,
                  params_of({{"processId", kNull}, {"stream", "combined"}, {"offset", kNull}, {"maxBytes", kNull}}),
                  record_reply(code::kProcessLog, agent::read_local_process_output_slice,
                               agent::write_local_process_output_slice))));
  // The signal is SIGTERM unless the caller names another. A stop is not repeated, since the lost
  // daemon may already have carried it out.
  rows.push_back(waiting_command("stop_local_process", {text("processId"), opt("signal", ArgType::Text, "SIGTERM")},
                                 daemon_body(Daemon::Start, Repeat::Never, "stop_process", kAgentdReadTimeoutSecs,
                                             params_of({{"processId", kNull}, {"signal", "SIGTERM"}}),
                                             record_reply(code::kProcessStop, agent::read_local_managed_process,
                                                          agent::write_local_managed_process))));
  rows.push_back(waiting_command(
      "start_local_skill_process", skill_run_args(),
      daemon_body(
          Daemon::Start, Repeat::Never, "start_skill_process", kAgentdReadTimeoutSecs, params_of(kSkillRunKeys),
          record_reply(code::kSkillProcess, agent::read_local_managed_process, agent::write_local_managed_process))));
}

void add_file_rows(std::vector<CommandSpec>& rows) {
  // No record reply is given, so the daemon's JSON reaches the page as it is; the same goes for
  // `write_local_file` and `unwatch_local_path`.
  rows.push_back(waiting_command("read_local_file",
                                 {text("path"), opt("encoding", ArgType::Text, "utf8"), opt("maxBytes", ArgType::U32)},
                                 daemon_body(Daemon::Start, Repeat::Once, "read_file", kAgentdReadTimeoutSecs,
                                             params_of({{"path", kNull}, {"encoding", "utf8"}, {"maxBytes", kNull}}))));
  // `overwrite` is sent as true when not given, so a caller who wants otherwise must pass false.
  rows.push_back(waiting_command("write_local_file",
                                 {text("path"), text("content"), opt("overwrite", ArgType::Boolean, true)},
                                 daemon_body(Daemon::Start, Repeat::Never, "write_file", kAgentdReadTimeoutSecs,
                                             params_of({{"path", kNull}, {"content", kNull}, {"overwrite", true}}))));
  // Setting up a watch counts as a write, because a second request could register a second watch.
  rows.push_back(waiting_command(
      "watch_local_path", {text("path"), opt("recursive", ArgType::Boolean, false)},
      daemon_body(Daemon::Start, Repeat::Never, "watch_path", kAgentdReadTimeoutSecs,
                  params_of({{"path", kNull}, {"recursive", false}}),
                  record_reply(code::kWatch, agent::read_local_file_watch, agent::write_local_file_watch))));
  rows.push_back(waiting_command(
      "list_local_watches", {},
      daemon_body(Daemon::Start, Repeat::Once, "list_watches", kAgentdReadTimeoutSecs, no_params(),
                  record_reply(code::kWatchList, agent::read_local_file_watches, agent::write_local_file_watches))));
  // Unlike `poll_local_process_output`, this poll is marked Never: it sends `clear`, true by
  // default, so it is not a plain read. Without `watchId` the daemon gets null for it.
  rows.push_back(waiting_command("poll_local_watch_events",
                                 {opt("watchId", ArgType::Text), opt("clear", ArgType::Boolean, true)},
                                 daemon_body(Daemon::Start, Repeat::Never, "poll_watch_events", kAgentdReadTimeoutSecs,
                                             params_of({{"watchId", kNull}, {"clear", true}}),
                                             record_reply(code::kWatchEvents, agent::read_local_file_watch_events,
                                                          agent::write_local_file_watch_events))));
  rows.push_back(waiting_command("unwatch_local_path", {text("watchId")},
                                 daemon_body(Daemon::Start, Repeat::Never, "unwatch_path", kAgentdReadTimeoutSecs,
                                             params_of({{"watchId", kNull}}))));
}

// Both rows hold the request open until the command or skill has finished, so they pair the long
// timeout with the long lane and are never repeated once sent.
void add_run_rows(std::vector<CommandSpec>& rows) {
  // Passing false to both helpers leaves `detached` out of this command's arguments and params.
  rows.push_back(long_wait(
      agent_blocking_command("run_local_command", process_args(false),
                             daemon_body(Daemon::Start, Repeat::Never, "run_local_command", kAgentdLongReadTimeoutSecs,
                                         params_of(process_keys(false)),
                                         record_reply(code::kCommand, agent::read_local_command_execution_result,
                                                      agent::write_local_command_execution_result)))));
  rows.push_back(long_wait(agent_blocking_command(
      "run_local_skill", skill_run_args(),
      daemon_body(Daemon::Start, Repeat::Never, "run_skill", kAgentdLongReadTimeoutSecs, params_of(kSkillRunKeys),
                  record_reply(code::kSkill, agent::read_local_command_execution_result,
                               agent::write_local_command_execution_result)))));
}

void add_skill_and_mcp_rows(std::vector<CommandSpec>& rows) {
  // The local list is built only when the health probe fails, so a running daemon's list takes
  // precedence.
  rows.push_back(agent_blocking_command("list_local_skills", {}, [](App&, const CommandArgs&) {
    return list_with_fallback("list_skills", code::kSkills, [] { return agent::list_local_skill_summaries(); });
  }));
  // Installing uses the long timeout, since it may also fetch dependencies when `installDeps` is
  // true.
  rows.push_back(long_wait(agent_blocking_command(
      "install_local_skill_from_clawhub", {text("slug"), opt("installDeps", ArgType::Boolean, false)},
      daemon_body(Daemon::Start, Repeat::Never, "install_skill", kAgentdLongReadTimeoutSecs,
                  [](const CommandArgs& args) {
                    // The slug becomes a prefixed source path: "notes" is sent as "clawhub:notes".
                    return Json{{"sourcePath", "clawhub:" + args.text("slug")},
                                {"installDeps", args.opt_flag("installDeps").value_or(false)}};
                  }))));
  rows.push_back(agent_blocking_command("uninstall_local_skill", {text("name")},
                                        daemon_body(Daemon::Start, Repeat::Never, "uninstall_skill",
                                                    kAgentdReadTimeoutSecs, params_of({{"name", kNull}}))));

  // Does not start a daemon, yet may wait as long as a tool run. As a read it can follow a
  // replacement, once that one passes the health probe.
  rows.push_back(long_wait(agent_blocking_command(
      "get_local_mcp_catalog", {opt("refresh", ArgType::Boolean, false)},
      daemon_body(Daemon::NoStart, Repeat::Once, "get_mcp_catalog", kAgentdLongReadTimeoutSecs,
                  params_of({{"refresh", false}}),
                  record_reply(code::kMcpCatalog, agent::read_local_mcp_catalog, agent::write_local_mcp_catalog)))));
  // Server entries use the same summary type and writer as skills, so both listings share one
  // fallback path.
  rows.push_back(agent_blocking_command("list_local_mcp_servers", {}, [](App&, const CommandArgs&) {
    return list_with_fallback("list_mcp_servers", code::kMcp, [] { return agent::list_mcp_json_servers(); });
  }));
  // A tool may have effects of its own, so a call that may have reached the daemon is not sent
  // twice. Absent `arguments` go out as an empty object, while an absent `timeoutMs` goes out as
  // null.
  rows.push_back(long_wait(agent_blocking_command(
      "invoke_local_mcp_tool",
      {text("serverName"), text("toolName"), opt("arguments", ArgType::Any), opt("timeoutMs", ArgType::U32)},
      daemon_body(
          Daemon::Start, Repeat::Never, "run_mcp_tool", kAgentdLongReadTimeoutSecs,
          params_of(
              {{"serverName", kNull}, {"toolName", kNull}, {"arguments", Json::object()}, {"timeoutMs", kNull}})))));
}

void add_capability_rows(std::vector<CommandSpec>& rows) {
  // Both arguments are optional and each is sent as null when not given, so the daemon can tell an
  // absent `enabledPacks` from an empty list.
  rows.push_back(agent_blocking_command(
      "update_local_capability_preferences", {opt("profile", ArgType::Text), opt("enabledPacks", ArgType::TextList)},
      daemon_body(Daemon::Start, Repeat::Never, "update_capability_preferences", kAgentdReadTimeoutSecs,
                  params_of({{"profile", kNull}, {"enabledPacks", kNull}}))));
  // Never starts a daemon and never repeats a request that was sent; one that was not sent may
  // still go to a healthy replacement.
  rows.push_back(agent_blocking_command(
      "sync_local_capabilities", {},
      daemon_body(Daemon::NoStart, Repeat::Never, "sync_capabilities", kAgentdReadTimeoutSecs, no_params())));
  // The limit of 20 stands in both the argument spec and the params; keep the two equal.
  rows.push_back(agent_blocking_command(
      "list_local_run_history", {opt("limit", ArgType::U32, 20)},
      daemon_body(
          Daemon::NoStart, Repeat::Once, "list_run_history", kAgentdReadTimeoutSecs, params_of({{"limit", 20}}),
          record_reply(code::kRunHistory, agent::read_local_run_history_items, agent::write_local_run_history_items))));
}

}  // namespace

// Each helper only appends, so the rows come out in the order of these calls. A new list is built
// on every call and belongs to the caller.
std::vector<CommandSpec> agent_commands() {
  std::vector<CommandSpec> rows;
  add_service_rows(rows);
  add_approval_rows(rows);
  add_device_and_python_rows(rows);
  add_process_rows(rows);
  add_file_rows(rows);
  add_run_rows(rows);
  add_skill_and_mcp_rows(rows);
  add_capability_rows(rows);
  return rows;
}

}  // namespace larkspan
