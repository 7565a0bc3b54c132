// The agent commands through the real dispatcher on a headless application: what each sends to the
// daemon, how bad arguments and bad answers are reported (a scriptable loopback daemon), and the
// command groups end to end against the stand-in daemon.
#include "lib/commands/agent_commands.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "agent/home.hpp"
#include "agent/lifecycle.hpp"
#include "agent/rpc_client.hpp"
#include "agent/testing/loopback_server.hpp"
#include "agent/testing/temp_home.hpp"
#include "appshell/testing/headless.hpp"
#include "lib/invoke_handler.hpp"

namespace larkspan {
namespace {

using agent::testing::http_answer;
using agent::testing::LoopbackServer;
using agent::testing::TempAgentHome;
using appshell::CallOutcome;
// Each call in these tests names this page and the window "main" as its source, so a call differs
// from the others just in its command and arguments.
constexpr const char* kPage = "app://localhost/settings/local-runtime/";

// Builds an application around the real invoke_handler, without a display. A failed start is
// recorded with EXPECT_TRUE because the ASSERT macros return nothing and can't be used in a
// function that returns a value; the caller still gets the app and runs on.
std::unique_ptr<appshell::ShellApp> start_app() {
  appshell::Context context;
  appshell::WindowConfig main;
  // The label has to match the window name that the tests pass to call and submit_text.
  main.label = "main";
  context.config.windows.push_back(main);
  appshell::Builder builder;
  builder.invoke_handler(invoke_handler);
  auto app = appshell::make_headless_app(std::move(context), std::move(builder));
  EXPECT_TRUE(appshell::start_headless(*app).has_value());
  return app;
}

// Unwraps a failed call to plain text. A string value comes back without quotes, so an error boom
// compares equal to "boom", where dump() would give it with the quotes included. A value that is
// not a string comes back as its JSON text. An unexpected success is recorded as a failure but
// doesn't stop the test.
std::string error_of(const CallOutcome& outcome) {
  EXPECT_FALSE(outcome.ok) << outcome.value.dump();
  return outcome.value.is_string() ? outcome.value.get<std::string>() : outcome.value.dump();
}

// Takes the part after the blank line that ends the HTTP headers. The separator is four characters
// long, so with its start at position 80 the body begins at 84. A request without that separator
// gives an empty string.
std::string body_of(const std::string& request) {
  const auto end = request.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// A daemon that answers the health probe and every method with `result`.
struct ScriptedDaemon {
  // Health probes are answered here and never reach `rpc`, so a test's script deals with method
  // calls alone. The handler keeps its own copy of `rpc`, since it goes on running after the
  // constructor's parameter is gone.
  explicit ScriptedDaemon(std::function<agent::testing::Answer(const std::string&)> rpc)
      : server([rpc](const std::string& request) {
          return agent::testing::is_health_request(request) ? http_answer("{\"ok\":true}") : rpc(request);
        }) {
    // The port is known once the server member has been built, so the runtime record is written in
    // the constructor body, after both members exist. This record is what leads the application's
    // commands to this server.
    home.write_runtime(server.port());
  }
  // Leaves the health probes out, so that the number of bodies equals the number of method calls.
  // The list is built anew from the server's requests on each call, in their order, and a test can
  // compare it before and after a command.
  std::vector<std::string> rpc_bodies() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) {
      if (agent::testing::is_rpc_request(r)) out.push_back(body_of(r));
    }
    return out;
  }
  // Declared before the server, so it is built first and destroyed last: the temporary home is
  // still there for as long as the server answers.
  TempAgentHome home;
  LoopbackServer server;
};

// The body is compared as text, character for character, so spacing and key order count.
// Parameters are expected in alphabetical order whatever order `args` has: serverUrl, accessToken,
// name is sent as accessToken, name, serverUrl.
struct SentCase {
  const char* command;
  Json args;
  const char* body;  // the exact request body
};
// GoogleTest finds this by argument lookup when it prints a row, so a failure names the command
// and its arguments instead of dumping the struct's bytes.
void PrintTo(const SentCase& c, std::ostream* os) { *os << c.command << " " << c.args.dump(); }

// Pins down the exact request for each row, above all the defaults that are filled in. An absent
// optional argument is still sent, either as null or as its default, so the daemon gets the full
// set of keys each time.
TEST(AgentCommands, SendTheMethodAndParamsOfTheirRow) {
  // Null counts as absent, but empty and zero values count as given: `limit` null becomes 20 while
  // 0 stays 0, and a missing `signal` becomes SIGTERM while "" is sent as "". Sizes matter too:
  // `timeoutMs` is tried at 4294967295, the largest 32-bit value, and `cursor` one above it, which
  // must arrive unchanged. `env` and `arguments` take any JSON, as the rows with plain strings
  // show.
  const std::vector<SentCase> rows = {
      {"invoke_local_agent_rpc", {{"method", "get_status"}}, R"({"method":"get_status","params":{}})"},
      {"invoke_local_agent_rpc", {{"method", ""}, {"params", nullptr}}, R"({"method":"","params":{}})"},
      {"invoke_local_agent_rpc",
       {{"method", "m"}, {"params", {1, "a"}}, {"longRunning", true}},
       R"({"method":"m","params":[1,"a"]})"},
      {"list_local_approvals", Json::array(), R"({"method":"list_approvals","params":{}})"},
      {"approve_local_approval",
       {{"approvalId", "a1"}},
       R"({"method":"resolve_approval","params":{"approvalId":"a1","decision":"approve"}})"},
      {"deny_local_approval",
       {{"approvalId", ""}},
       R"({"method":"resolve_approval","params":{"approvalId":"","decision":"deny"}})"},
      {"pair_local_device",
       {{"serverUrl", "u"}, {"accessToken", "a"}, {"name", "n"}},
       R"({"method":"pair_device","params":{"accessToken":"a","name":"n","serverUrl":"u"}})"},
      {"set_local_device_credentials",
       {{"serverUrl", ""}, {"deviceId", "d"}, {"deviceToken", "t"}},
       R"({"method":"set_device_credentials","params":{"autoConnect":true,"clientVersion":null,"deviceFamily":null,"deviceId":"d","deviceToken":"t","name":null,"platform":null,"serverUrl":""}})"},
      {"clear_local_device_credentials", Json::object(), R"({"method":"clear_device_credentials","params":{}})"},
      {"ensure_local_managed_python", Json::object(), R"({"method":"ensure_managed_python","params":{}})"},
      {"setup_local_python_skill_env",
       {{"name", " x "}},
       R"({"method":"setup_python_skill_env","params":{"name":" x "}})"},
      {"start_local_process",
       {{"command", "ls"}},
       R"({"method":"start_process","params":{"args":[],"command":"ls","cwd":null,"detached":false,"env":{},"noOutputTimeoutMs":null,"shell":null,"timeoutMs":null}})"},
      {"start_local_process",
       {{"command", "ls"}, {"env", "x"}, {"detached", true}, {"timeoutMs", 4294967295LL}},
       R"({"method":"start_process","params":{"args":[],"command":"ls","cwd":null,"detached":true,"env":"x","noOutputTimeoutMs":null,"shell":null,"timeoutMs":4294967295}})"},
      {"get_local_process", {{"processId", ""}}, R"({"method":"get_process","params":{"processId":""}})"},
      {"list_local_processes", Json::object(), R"({"method":"list_processes","params":{}})"},
      {"wait_local_process",
       {{"processId", "p"}},
       R"({"method":"wait_process","params":{"processId":"p","timeoutMs":null}})"},
      {"poll_local_process_output",
       {{"processId", "p"}, {"cursor", 4294967296LL}},
       R"({"method":"poll_process_output","params":{"cursor":4294967296,"maxBytes":null,"processId":"p"}})"},
      {"poll_local_process_output",
       {{"processId", "p"}, {"cursor", 0}},
       R"({"method":"poll_process_output","params":{"cursor":0,"maxBytes":null,"processId":"p"}})"},
      {"read_local_process_log",
       {{"processId", "p"}},
       R"({"method":"read_process_log","params":{"maxBytes":null,"offset":null,"processId":"p","stream":"combined"}})"},
      {"stop_local_process",
       {{"processId", "p"}, {"signal", ""}},
       R"({"method":"stop_process","params":{"processId":"p","signal":""}})"},
      {"stop_local_process",
       {{"processId", "p"}},
       R"({"method":"stop_process","params":{"processId":"p","signal":"SIGTERM"}})"},
      {"start_local_skill_process",
       {{"name", "s"}, {"args", {"a b"}}},
       R"({"method":"start_skill_process","params":{"args":["a b"],"name":"s","noOutputTimeoutMs":null,"timeoutMs":null}})"},
      {"read_local_file",
       {{"path", "/p"}},
       R"({"method":"read_file","params":{"encoding":"utf8","maxBytes":null,"path":"/p"}})"},
      {"write_local_file",
       {{"path", "/p"}, {"content", ""}},
       R"({"method":"write_file","params":{"content":"","overwrite":true,"path":"/p"}})"},
      {"write_local_file",
       {{"path", "/p"}, {"content", "c"}, {"overwrite", false}},
       R"({"method":"write_file","params":{"content":"c","overwrite":false,"path":"/p"}})"},
      {"watch_local_path", {{"path", "/p"}}, R"({"method":"watch_path","params":{"path":"/p","recursive":false}})"},
      {"list_local_watches", Json::object(), R"({"method":"list_watches","params":{}})"},
      {"poll_local_watch_events", Json::object(),
       R"({"method":"poll_watch_events","params":{"clear":true,"watchId":null}})"},
      {"poll_local_watch_events",
       {{"clear", nullptr}},
       R"({"method":"poll_watch_events","params":{"clear":true,"watchId":null}})"},
      {"unwatch_local_path", {{"watchId", "w"}}, R"({"method":"unwatch_path","params":{"watchId":"w"}})"},
      {"run_local_command",
       {{"command", "ls"}},
       R"({"method":"run_local_command","params":{"args":[],"command":"ls","cwd":null,"env":{},"noOutputTimeoutMs":null,"shell":null,"timeoutMs":null}})"},
      {"run_local_skill",
       {{"name", "s"}},
       R"({"method":"run_skill","params":{"args":[],"name":"s","noOutputTimeoutMs":null,"timeoutMs":null}})"},
      {"list_local_skills", Json::object(), R"({"method":"list_skills","params":{}})"},
      {"install_local_skill_from_clawhub",
       {{"slug", "a b"}, {"installDeps", nullptr}},
       R"({"method":"install_skill","params":{"installDeps":false,"sourcePath":"clawhub:a b"}})"},
      {"install_local_skill_from_clawhub",
       {{"slug", "x"}, {"installDeps", true}},
       R"({"method":"install_skill","params":{"installDeps":true,"sourcePath":"clawhub:x"}})"},
      {"uninstall_local_skill", {{"name", "x"}}, R"({"method":"uninstall_skill","params":{"name":"x"}})"},
      {"get_local_mcp_catalog", Json::object(), R"({"method":"get_mcp_catalog","params":{"refresh":false}})"},
      {"list_local_mcp_servers", Json::object(), R"({"method":"list_mcp_servers","params":{}})"},
      {"invoke_local_mcp_tool",
       {{"serverName", "s"}, {"toolName", "t"}, {"arguments", nullptr}},
       R"({"method":"run_mcp_tool","params":{"arguments":{},"serverName":"s","timeoutMs":null,"toolName":"t"}})"},
      {"invoke_local_mcp_tool",
       {{"serverName", "s"}, {"toolName", "t"}, {"arguments", "raw"}, {"timeoutMs", 7}},
       R"({"method":"run_mcp_tool","params":{"arguments":"raw","serverName":"s","timeoutMs":7,"toolName":"t"}})"},
      {"update_local_capability_preferences", Json::object(),
       R"({"method":"update_capability_preferences","params":{"enabledPacks":null,"profile":null}})"},
      {"update_local_capability_preferences",
       {{"profile", "custom"}, {"enabledPacks", Json::array()}},
       R"({"method":"update_capability_preferences","params":{"enabledPacks":[],"profile":"custom"}})"},
      {"sync_local_capabilities", Json::object(), R"({"method":"sync_capabilities","params":{}})"},
      {"list_local_run_history", {{"limit", nullptr}}, R"({"method":"list_run_history","params":{"limit":20}})"},
      {"list_local_run_history", {{"limit", 0}}, R"({"method":"list_run_history","params":{"limit":0}})"},
  };
  // A null result doesn't fit the commands that decode a list or a record, so some of these calls
  // end in an error. That is no matter here: the outcome is ignored and the test looks at what was
  // sent.
  ScriptedDaemon daemon([](const std::string&) { return http_answer(R"({"ok":true,"result":null})"); });
  auto app = start_app();
  for (const auto& row : rows) {
    // The count is taken before each call because one daemon serves the whole table. A row must
    // add exactly one method call, so both a command that sends nothing and one that sends twice
    // are caught.
    const size_t before = daemon.rpc_bodies().size();
    app->call("main", kPage, row.command, row.args);
    const auto bodies = daemon.rpc_bodies();
    // This has to be an ASSERT: if no request was ever sent, the list is empty and back() on the
    // next line would be undefined.
    ASSERT_EQ(bodies.size(), before + 1) << ::testing::PrintToString(row);
    EXPECT_EQ(bodies.back(), row.body) << ::testing::PrintToString(row);
  }
}

// The error is the full text the page receives, compared exactly, so any change of wording shows
// up here.
struct ArgCase {
  const char* command;
  Json args;
  const char* error;
};
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.command << " " << c.args.dump(); }

// The errors share one form: the argument's name, the command's name, then the reason. The rows
// cover a missing key, a null where a value is required, a wrong type, and a number outside its
// range.
TEST(AgentCommands, RejectBadArgumentsBeforeAnythingIsSent) {
  // -1 and 4294967296 lie just outside the two ends of the unsigned 32-bit range, 0 to 4294967295,
  // and are reported as bad values, while 1.5 is reported as a bad type. In a list the element at
  // fault is named: ["a", 1] fails on the integer 1. Passing an array in place of the argument
  // object counts as having no keys, so the first required key is reported missing.
  const std::vector<ArgCase> rows = {
      {"invoke_local_agent_rpc", Json::object(),
       "invalid args `method` for command `invoke_local_agent_rpc`: command invoke_local_agent_rpc missing required "
       "key method"},
      {"approve_local_approval",
       {{"approvalId", nullptr}},
       "invalid args `approvalId` for command `approve_local_approval`: invalid type: null, expected a string"},
      {"read_local_process_log",
       {{"processId", "p1"}, {"maxBytes", -1}},
       "invalid args `maxBytes` for command `read_local_process_log`: invalid value: integer `-1`, expected u32"},
      {"read_local_process_log",
       {{"processId", "p1"}, {"maxBytes", 4294967296LL}},
       "invalid args `maxBytes` for command `read_local_process_log`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"wait_local_process",
       {{"processId", "p"}, {"timeoutMs", 1.5}},
       "invalid args `timeoutMs` for command `wait_local_process`: invalid type: floating point `1.5`, expected u32"},
      {"run_local_command",
       {{"command", "ls"}, {"args", {"a", 1}}},
       "invalid args `args` for command `run_local_command`: invalid type: integer `1`, expected a string"},
      {"write_local_file",
       {{"path", "/p"}},
       "invalid args `content` for command `write_local_file`: command write_local_file missing required key content"},
      {"unwatch_local_path", Json::object(),
       "invalid args `watchId` for command `unwatch_local_path`: command unwatch_local_path missing required key "
       "watchId"},
      {"install_local_skill_from_clawhub",
       {{"slug", "x"}, {"installDeps", "yes"}},
       "invalid args `installDeps` for command `install_local_skill_from_clawhub`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"update_local_capability_preferences",
       {{"enabledPacks", "office_bridge"}},
       "invalid args `enabledPacks` for command `update_local_capability_preferences`: invalid type: string "
       "\"office_bridge\", expected a sequence"},
      {"list_local_run_history",
       {{"limit", -1}},
       "invalid args `limit` for command `list_local_run_history`: invalid value: integer `-1`, expected u32"},
      {"start_local_skill_process", Json::array(),
       "invalid args `name` for command `start_local_skill_process`: command start_local_skill_process missing "
       "required key name"},
  };
  // This daemon would answer anything with success, so an error in this test can come from the
  // argument check alone.
  ScriptedDaemon daemon([](const std::string&) { return http_answer(R"({"ok":true,"result":null})"); });
  auto app = start_app();
  for (const auto& row : rows)
    EXPECT_EQ(error_of(app->call("main", kPage, row.command, row.args)), row.error) << ::testing::PrintToString(row);
  // Looks at the raw requests and not at rpc_bodies(), so that even a health probe would fail the
  // test: arguments have to be checked before the daemon is contacted at all.
  EXPECT_TRUE(daemon.server.requests().empty());
}

// `expected` is read in two ways. For a failed call, a text ending in a colon or in "missing
// field" is a prefix that the error must start with, and any other text must match in full. For a
// successful call it is JSON that the result must equal.
struct ReplyCase {
  const char* command;
  Json args;
  std::string reply;     // the daemon's answer body
  std::string expected;  // the error, or the result as the page gets it
  // Most rows describe an error, so success is the case that has to be spelled out.
  bool ok = false;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.command << " <- " << c.reply; }

// Covers the road back from the daemon: its own errors pass through unchanged, answers that don't
// fit get an error with the command's own prefix, and good answers reach the page as results.
TEST(AgentCommands, MapTheDaemonsAnswers) {
  // Records with a fixed shape are rebuilt, so the unknown keys `extra` and `more` are dropped,
  // while read_local_file hands on whatever object came. `result` set to null is a valid answer
  // for uninstall_local_skill, but a missing `result` is agentd_missing_result. A refusal without
  // an `error` text becomes agentd_rpc_failed, whereas an empty one stays empty.
  const std::vector<ReplyCase> rows = {
      {"list_local_approvals", Json::object(), R"({"ok":true,"result":{}})",
       "agentd_approvals_decode_failed:invalid type: map, expected a sequence"},
      {"list_local_approvals", Json::object(), R"({"ok":true,"result":[]})", "[]", true},
      {"deny_local_approval",
       {{"approvalId", "x"}},
       R"({"ok":false,"error":"approval_not_found:x"})",
       "approval_not_found:x"},
      {"get_local_process",
       {{"processId", "p"}},
       R"({"ok":true,"result":{"id":"p"}})",
       "agentd_process_get_decode_failed:missing field `run_kind`"},
      {"list_local_processes", Json::object(), R"({"ok":true,"result":"x"})",
       "agentd_process_list_decode_failed:invalid type: string \"x\", expected a sequence"},
      {"wait_local_process", {{"processId", "p"}}, R"({"ok":true,"result":1})", "agentd_process_wait_decode_failed:"},
      {"watch_local_path",
       {{"path", "/p"}},
       R"({"ok":true,"result":{"id":"w","path":"/p","recursive":false,"created_at":"t","extra":1}})",
       R"({"id":"w","path":"/p","recursive":false,"created_at":"t"})",
       true},
      {"list_local_watches", Json::object(), R"({"ok":true,"result":{}})", "agentd_watch_list_decode_failed:"},
      {"poll_local_watch_events", Json::object(), R"({"ok":true,"result":[]})", "[]", true},
      {"run_local_skill", {{"name", "s"}}, R"({"ok":true,"result":[]})", "agentd_skill_decode_failed:"},
      {"run_local_command", {{"command", "c"}}, R"({"ok":true,"result":null})", "agentd_command_decode_failed:"},
      {"start_local_skill_process",
       {{"name", "s"}},
       R"({"ok":true,"result":{}})",
       "agentd_skill_process_decode_failed:missing field"},
      {"list_local_skills", Json::object(), R"({"ok":true,"result":{}})", "agentd_skills_decode_failed:"},
      {"list_local_skills", Json::object(), R"({"ok":false,"error":"boom"})", "boom"},
      {"list_local_mcp_servers", Json::object(), R"({"ok":true,"result":3})", "agentd_mcp_decode_failed:"},
      {"get_local_mcp_catalog", Json::object(), R"({"ok":true,"result":{"generated_at":"t","servers":[],"more":1}})",
       R"({"generated_at":"t","servers":[]})", true},
      {"get_local_mcp_catalog", Json::object(), R"({"ok":true,"result":[]})", "agentd_mcp_catalog_decode_failed:"},
      {"list_local_run_history", Json::object(), R"({"ok":true,"result":[{"id":"r"}]})",
       "agentd_run_history_decode_failed:"},
      {"read_local_file", {{"path", "/p"}}, R"({"ok":true,"result":{"z":1,"a":"b"}})", R"({"a":"b","z":1})", true},
      {"uninstall_local_skill", {{"name", "x"}}, R"({"ok":true,"result":null})", "null", true},
      {"sync_local_capabilities", Json::object(), R"({"ok":false})", "agentd_rpc_failed"},
      {"invoke_local_agent_rpc", {{"method", "m"}}, R"({"ok":true})", "agentd_missing_result"},
      {"invoke_local_agent_rpc", {{"method", "m"}}, "<html>", "agentd_invalid_json_response:"},
      {"invoke_local_agent_rpc", {{"method", "m"}}, R"({"ok":false,"error":""})", ""},
  };
  auto app = start_app();
  for (const auto& row : rows) {
    // Each row gets a daemon of its own, with a new runtime record, while the application stays
    // the same and has to find each one. The reply is captured by reference, which holds because
    // the daemon is destroyed at the end of the row, before `row` moves on.
    ScriptedDaemon daemon([&](const std::string&) { return http_answer(row.reply); });
    auto outcome = app->call("main", kPage, row.command, row.args);
    EXPECT_EQ(outcome.ok, row.ok) << ::testing::PrintToString(row) << " -> " << outcome.value.dump();
    // An expected error is taken as bare text and everything else as JSON text. A string result
    // such as "x" thus keeps its quotes and can still be parsed below.
    const std::string got =
        outcome.value.is_string() && !row.ok ? outcome.value.get<std::string>() : outcome.value.dump();
    // Picks the comparison. "boom" has no trailing colon and is compared in full;
    // "agentd_mcp_decode_failed:" has one and goes to the prefix check at the end. The empty error
    // must also be compared in full, because every text starts with an empty prefix and the check
    // would prove nothing.
    if (row.ok || row.expected.empty() || !row.expected.ends_with(':')) {
      if (row.expected.ends_with("missing field")) {
        // The row for start_local_skill_process answers with an empty object, so many fields are
        // missing; which one is reported first is left open.
        EXPECT_TRUE(got.starts_with(row.expected)) << got;
      } else if (row.ok) {
        // Both sides are parsed first, so differences in spacing or key order don't count here.
        // The order of a record's fields is checked as text in the next test.
        EXPECT_EQ(Json::parse(got), Json::parse(row.expected)) << ::testing::PrintToString(row);
      } else {
        EXPECT_EQ(got, row.expected) << ::testing::PrintToString(row);
      }
    } else {
      // Only the prefix is fixed for these rows, and the decoder's own explanation after the colon
      // may change freely.
      EXPECT_TRUE(got.starts_with(row.expected)) << ::testing::PrintToString(row) << " -> " << got;
    }
  }
}

// The daemon sends the keys in another order than the record's fields, and the page must still get
// id, path, recursive, created_at. This can't be seen through call(), whose value is already
// parsed, so the test asks for the text.
TEST(AgentCommands, ARecordReachesThePageInFieldOrder) {
  ScriptedDaemon daemon([](const std::string&) {
    return http_answer(R"({"ok":true,"result":{"recursive":true,"path":"/p","id":"w","created_at":"t"}})");
  });
  auto app = start_app();
  // The answer arrives through a callback, perhaps on another thread, so a promise carries it
  // back. The callback refers to this local, which stays alive because the test blocks on the
  // future until the text has been set.
  std::promise<std::string> text;
  app->submit_text("main", kPage, "watch_local_path", Json{{"path", "/p"}},
                   [&](bool, std::string json) { text.set_value(std::move(json)); });
  EXPECT_EQ(text.get_future().get(), R"({"id":"w","path":"/p","recursive":true,"created_at":"t"})");
}

// Reading or answering approvals, asking for history or sending a raw method must not start a
// daemon as a side effect. Each of these calls has to report that it could not connect.
TEST(AgentCommands, CommandsThatDoNotStartTheDaemonFailToConnectWhenItIsDown) {
  TempAgentHome home;
  home.write("config.json", R"({"daemon":{"port":0}})");  // nothing listens, and a start would be noticed
  auto app = start_app();
  for (const auto& [command, args] :
       std::vector<std::pair<const char*, Json>>{{"list_local_approvals", Json::object()},
                                                 {"approve_local_approval", {{"approvalId", "a"}}},
                                                 {"deny_local_approval", {{"approvalId", "a"}}},
                                                 {"clear_local_device_credentials", Json::object()},
                                                 {"list_local_run_history", Json::object()},
                                                 {"get_local_mcp_catalog", Json::object()},
                                                 {"sync_local_capabilities", Json::object()},
                                                 {"invoke_local_agent_rpc", {{"method", "get_status"}}}}) {
    EXPECT_TRUE(error_of(app->call("main", kPage, command, args)).starts_with("agentd_connect_failed:")) << command;
  }
  // A started daemon records itself in runtime.json, so the file's absence shows that none of the
  // calls above launched one, not even in the background.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "runtime.json"));
  // Stopping what isn't running is a success, marked with already_stopped, so a page can ask for a
  // stop without checking the status first.
  auto stopped = app->call("main", kPage, "stop_local_agent_service");
  ASSERT_TRUE(stopped.ok);
  // The expected value is wrapped in parentheses because the preprocessor does not treat braces as
  // grouping: the commas inside them would otherwise split it into several macro arguments.
  EXPECT_EQ(stopped.value, (Json{{"already_stopped", true}, {"ok", true}}));
}

// The counterpart of the test above: these commands do start the daemon when it is down, and if
// that fails the reason becomes the command's own error.
TEST(AgentCommands, AFailedStartIsTheCommandsError) {
  TempAgentHome home;
  home.write("config.json", R"({"daemon":{"port":0}})");
  // Points the launch at a program that doesn't exist, which the system reports as error 2, the
  // number in the message expected below. The guard has to outlive the calls, since the path
  // matters when the daemon is launched.
  agent::testing::ScopedEnv node("LARKSPAN_NODE_PATH", "/nonexistent/node");
  auto app = start_app();
  EXPECT_EQ(error_of(app->call("main", kPage, "pair_local_device",
                               {{"serverUrl", "u"}, {"accessToken", "a"}, {"name", "n"}})),
            "agentd_spawn_failed:No such file or directory (os error 2)");
  EXPECT_TRUE(error_of(app->call("main", kPage, "setup_local_python_skill_env", {{"name", "n"}}))
                  .starts_with("agentd_spawn_failed:"));
}

// Calls until `done` accepts the answer (or gives up after many tries); the stand-in daemon's work
// (output, file events) arrives asynchronously.
template <class Done>
CallOutcome call_until(appshell::ShellApp& app, const char* command, const Json& args, Done done) {
  // Returns the last outcome even when `done` never accepted one, so the caller has to check what
  // it got. With 400 tries and 25 ms between them it gives up after about 10 seconds plus the time
  // of the calls themselves.
  CallOutcome outcome;
  for (int i = 0; i < 400; ++i) {
    outcome = app.call("main", kPage, command, args);
    // `done` sees each outcome exactly once, so it may gather data as it goes, as the file watch
    // test does with its events.
    if (done(outcome)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return outcome;
}

// The opposite of error_of. A failed call is recorded but not thrown, and its error value is
// handed back, so the test goes on with a value that may not have the keys it looks for.
Json ok_value(const CallOutcome& outcome) {
  EXPECT_TRUE(outcome.ok) << outcome.value.dump();
  return outcome.value;
}

class StandInDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0: nothing answers until a command starts the daemon, which then picks a free port.
    home.write("config.json", R"({"daemon":{"port":0}})");
    // Comes after the configuration is written, so the application never runs with the default
    // port and can't reach a daemon that belongs to the user.
    app = start_app();
  }
  // The daemon is a process of its own and would outlive the test. It is stopped here while the
  // app and the temporary home still exist; if none is running the stop simply succeeds.
  void TearDown() override {
    if (app) app->call("main", kPage, "stop_local_agent_service");
  }
  // For calls that must succeed. Where a test expects an error it goes through app->call and
  // error_of instead.
  Json call(const char* command, const Json& args = Json::object()) {
    return ok_value(app->call("main", kPage, command, args));
  }

  // Declared before `app`, so the application is destroyed first and its home directory
  // afterwards.
  TempAgentHome home;
  std::unique_ptr<appshell::ShellApp> app;
};

TEST_F(StandInDaemon, InstallsASkillRunsItAsAProcessAndListsItWithTheDaemonDownAndUp) {
  const auto input = home.path() / "notes.txt";
  agent::testing::write_file(input, "first line\nsecond line\n");

  call("install_local_skill_from_clawhub", {{"slug", "summarize"}});  // starts the daemon
  const Json listed = call("list_local_skills");
  // The size is asserted before listed[0] is read, because indexing past the end of a constant
  // JSON array is undefined.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "summarize");
  EXPECT_EQ(listed[0]["source"], "clawhub");
  EXPECT_EQ(listed[0]["runtime"]["kind"], "python");

  // The page's road: start, poll by cursor, wait, drain, reload the status.
  const Json process = call("start_local_skill_process", {{"name", "summarize"}, {"args", {input.string()}}});
  EXPECT_EQ(process["skill_name"], "summarize");
  const std::string id = process["id"];
  const Json done = call("wait_local_process", {{"processId", id}});
  EXPECT_EQ(done["status"], "completed");
  EXPECT_EQ(done["ok"], true);
  std::string output;
  // A position in the process's output. It is replaced by next_offset after each slice, so no part
  // is read twice or skipped.
  uint64_t cursor = 0;
  for (int i = 0; i < 6; ++i) {
    // The process has already ended, so no new output can appear and has_more is final. Six slices
    // of up to 65536 bytes allow 393216 bytes, far more than the one line expected here; the limit
    // just keeps a has_more that never clears from looping forever.
    const Json slice = call("poll_local_process_output", {{"processId", id}, {"cursor", cursor}, {"maxBytes", 65536}});
    // Appended before has_more is looked at, since the last slice carries content too.
    output += slice["content"].get<std::string>();
    cursor = slice["next_offset"];
    if (!slice["has_more"].get<bool>()) break;
  }
  EXPECT_EQ(output, input.string() + ": first line / second line\n");
  const Json status = call("get_local_agent_status");
  EXPECT_EQ(status["daemon_running"], true);
  EXPECT_EQ(status["skill_count"], 1);

  // With the daemon down the list comes from the skills folder, and no daemon is started for it.
  const Json stopped = call("stop_local_agent_service");
  EXPECT_EQ(stopped["ok"], true);
  const Json offline = call("list_local_skills");
  ASSERT_EQ(offline.size(), 1u);
  EXPECT_EQ(offline[0]["name"], "summarize");
  EXPECT_EQ(offline[0]["slug"], "summarize");
  // Asking for the status doesn't start the daemon either; it reports that none is running.
  EXPECT_EQ(call("get_local_agent_status")["daemon_running"], false);

  call("uninstall_local_skill", {{"name", "summarize"}});  // starts it again
  EXPECT_EQ(call("list_local_skills"), Json::array());
  // A skill's name is used to find its folder, so one that climbs out with ".." must be refused
  // before anything is removed. The check below confirms that config.json survived.
  EXPECT_TRUE(error_of(app->call("main", kPage, "uninstall_local_skill", {{"name", "../config.json"}}))
                  .starts_with("invalid_skill_name:"));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "config.json"));
}

TEST_F(StandInDaemon, ProcessesFilesAndWatches) {
  // The sleep lasts 30 seconds and the wait below allows 10, so the process can only be over by
  // then because it was stopped.
  const Json sleeper = call("start_local_process", {{"command", "sleep"}, {"args", {"30"}}});
  EXPECT_EQ(sleeper["status"], "running");
  const std::string id = sleeper["id"];
  const Json all = call("list_local_processes");
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Json& p) { return p["id"] == id; }));
  // Stopping doesn't wait for the end. It answers "terminating" at once, and the final status
  // comes from the wait that follows. No signal is given, so the default SIGTERM is the one
  // recorded.
  EXPECT_EQ(call("stop_local_process", {{"processId", id}})["status"], "terminating");
  const Json ended = call("wait_local_process", {{"processId", id}, {"timeoutMs", 10000}});
  EXPECT_EQ(ended["status"], "terminated");
  EXPECT_EQ(ended["signal"], "SIGTERM");
  EXPECT_EQ(call("get_local_process", {{"processId", id}})["status"], "terminated");
  EXPECT_EQ(call("read_local_process_log", {{"processId", id}})["content"], "");

  const auto folder = home.path() / "watched";
  std::filesystem::create_directories(folder);
  const Json watch = call("watch_local_path", {{"path", folder.string()}});
  EXPECT_EQ(call("list_local_watches").size(), 1u);
  const auto file = folder / "plan.txt";
  const Json written = call("write_local_file", {{"path", file.string()}, {"content", "step one"}});
  EXPECT_EQ(written["created"], true);
  EXPECT_EQ(call("read_local_file", {{"path", file.string()}})["content"], "step one");
  // Writing replaces an existing file unless overwrite is false, in which case the file made just
  // above is reason enough to refuse.
  EXPECT_TRUE(error_of(app->call("main", kPage, "write_local_file",
                                 {{"path", file.string()}, {"content", "x"}, {"overwrite", false}}))
                  .starts_with("file_exists:"));
  // The daemon writes through a temporary file, so the change shows as events naming plan.txt among others.
  Json seen = Json::array();
  // Collects events across polls, because a poll clears what it returns by default and an event is
  // therefore delivered once. A failed poll also returns true: that ends the retries early and
  // lets the ASSERT below report the error.
  const auto names_plan = [&](const CallOutcome& o) {
    if (!o.ok) return true;
    for (const auto& e : o.value) seen.push_back(e);
    return std::any_of(seen.begin(), seen.end(), [](const Json& e) { return e["filename"] == "plan.txt"; });
  };
  ASSERT_TRUE(call_until(*app, "poll_local_watch_events", Json{{"watchId", watch["id"]}}, names_plan).ok);
  // Needed as well as the ASSERT above: if the tries run out, the last poll was still a success,
  // just without the file's name.
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Json& e) { return e["filename"] == "plan.txt"; }));
  EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [&](const Json& e) { return e["watch_id"] == watch["id"]; }));
  call("unwatch_local_path", {{"watchId", watch["id"]}});
  EXPECT_EQ(call("list_local_watches"), Json::array());
}

TEST_F(StandInDaemon, ApprovalsHistoryMcpAndCapabilities) {
  // Started explicitly, because invoke_local_agent_rpc doesn't start a daemon and would fail to
  // connect.
  call("start_local_agent_service");
  // Submits an action that has to wait for consent. The answer carries two identifiers that the
  // test uses later: `id` for the approval, and `run_id` for the run that follows from it.
  const Json pending =
      call("invoke_local_agent_rpc",
           {{"method", "submit_remote_action"},
            {"params", {{"kind", "command"}, {"payload", {{"command", "echo"}, {"args", {"approved"}}}}}}});
  const Json approvals = call("list_local_approvals");
  ASSERT_EQ(approvals.size(), 1u);
  EXPECT_EQ(approvals[0]["id"], pending["id"]);
  EXPECT_EQ(approvals[0]["kind"], "command");
  call("approve_local_approval", {{"approvalId", pending["id"]}});
  EXPECT_EQ(call("list_local_approvals"), Json::array());
  // An approval can be settled once. After it has been approved it is gone from the list, so
  // denying it fails as not found.
  EXPECT_EQ(error_of(app->call("main", kPage, "deny_local_approval", {{"approvalId", pending["id"]}})),
            "approval_not_found:" + pending["id"].get<std::string>());
  // The approved command runs on its own after the approval has been answered, so its record is
  // polled for. It is matched by run_id, and a record that exists but is not yet "completed"
  // doesn't count.
  const auto history = call_until(*app, "list_local_run_history", Json::object(), [&](const CallOutcome& o) {
    return o.ok && std::any_of(o.value.begin(), o.value.end(), [&](const Json& r) {
             return r["run_id"] == pending["run_id"] && r["status"] == "completed";
           });
  });
  EXPECT_TRUE(history.ok);

  // Written while the daemon is already running, and listed right afterwards without a restart, so
  // the server list has to follow the file.
  agent::testing::write_file(
      home.path() / "mcp.json",
      Json{{"mcpServers",
            {{"echo",
              {{"command", "node"}, {"args", {std::string(LARKSPAN_BINARY_DIR) + "/cli/mcp/echo-server.mjs"}}}}}}}
          .dump());
  const Json servers = call("list_local_mcp_servers");
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0]["name"], "echo");
  const Json catalog = call("get_local_mcp_catalog", {{"refresh", true}});
  ASSERT_EQ(catalog["servers"].size(), 1u);
  EXPECT_EQ(catalog["servers"][0]["tool_count"], 2);
  // Goes all the way through a real MCP server: 2 and 40 are sent as numbers, and the sum comes
  // back as the text "42" in the first content item.
  const Json sum = call("invoke_local_mcp_tool",
                        {{"serverName", "echo"}, {"toolName", "add"}, {"arguments", {{"a", 2}, {"b", 40}}}});
  EXPECT_EQ(sum["content"][0]["text"], "42");

  call("update_local_capability_preferences", {{"profile", "student"}, {"enabledPacks", {"learning_capture"}}});
  // Reads the file from disk instead of asking the daemon, to show that the preferences were saved
  // and not merely held in memory.
  const auto config = Json::parse(agent::read_text_file(home.path() / "config.json"));
  EXPECT_EQ(config["capabilities"], (Json{{"profile", "student"}, {"enabledPacks", {"learning_capture"}}}));
  const Json status = call("get_local_agent_status");
  EXPECT_EQ(status["capability_profile"], "student");
  EXPECT_EQ(call("sync_local_capabilities")["synced"], false);
}

// Reads the state letter from /proc. A process that has ended but hasn't been collected by its
// parent still has an entry, with state Z, and counts as gone here; kill(pid, 0) would call it
// alive. A stopped process counts as alive. When there is no entry the text is empty and the
// answer is false.
bool process_alive(uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses and may itself contain spaces or parentheses, so the
  // search runs from the end. In "42 (sleep) Z 1" the last one is at index 9 and the state is two
  // further on, at 11.
  const auto end = text.rfind(')');
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

// The daemon stops answering while calls wait on it: stopped (kill -STOP, which the program takes for gone
// and replaces) or killed. The next command starts another, which takes the processes over; a wait under
// way follows its process to the new daemon, and a call that may not be sent again fails at once, saying
// why, instead of holding its thread until its deadline.
TEST_F(StandInDaemon, CallsUnderWayWhenTheDaemonIsReplacedAnswer) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    // A killed daemon's successor takes over only the detached processes; the others it ends.
    const Json sleeper = call("start_local_process", {{"command", "sleep"}, {"args", {"300"}}, {"detached", killed}});
    const std::string id = sleeper["id"];
    // Remembered before the signal is sent, since the runtime record will name the successor
    // afterwards.
    const uint32_t daemon_pid = agent::load_runtime_meta().pid.value();
    // Runs on its own thread because the wait blocks until the process ends, while this thread
    // replaces the daemon beneath it. The future must be collected after the process is stopped,
    // otherwise get() would sit through the 300 seconds.
    auto waited = std::async(std::launch::async, [&] {
      return app->call("main", kPage, "wait_local_process", {{"processId", id}});
    });
    std::future<CallOutcome> run;
    // The stopped pass comes first, on a fresh home, so two listed processes can only be the
    // sleeper and this run. Signalling before the run is listed could catch the call before it was
    // sent, which is a different error.
    if (!killed) {
      run = std::async(std::launch::async, [&] {
        return app->call("main", kPage, "run_local_command", {{"command", "sleep"}, {"args", {"301"}}});
      });
      // The run is under way once its process is listed.
      ASSERT_TRUE(call_until(*app, "list_local_processes", Json::object(), [](const CallOutcome& o) {
                    return o.ok && o.value.size() == 2;
                  }).ok);
    }
    ASSERT_EQ(::kill(static_cast<pid_t>(daemon_pid), killed ? SIGKILL : SIGSTOP), 0);

    // This call finds the old daemon silent and has another one started before it answers. That
    // the same id is still "running" shows the process was taken over and not restarted.
    EXPECT_EQ(call("get_local_process", {{"processId", id}})["status"], "running");
    EXPECT_NE(agent::load_runtime_meta().pid, daemon_pid);
    if (!killed) {
      // A wait can be asked again without harm, but sending this command a second time could run
      // it twice, so the call fails instead of following the new daemon.
      EXPECT_EQ(error_of(run.get()), "agentd_request_read_failed:the daemon was replaced before it answered");
    }
    EXPECT_EQ(call("stop_local_process", {{"processId", id}})["status"], "terminating");
    // The wait was sent to the first daemon and is answered by the second, under the same process
    // id, once the stop above has taken effect.
    const Json ended = ok_value(waited.get());
    EXPECT_EQ(ended["status"], "terminated");
    EXPECT_EQ(ended["process_id"], id);

    if (!killed) {
      // Resumed, the replaced daemon sees it was replaced and leaves; the run's process is the new one's.
      ::kill(static_cast<pid_t>(daemon_pid), SIGCONT);
      // Allows about 10 seconds for the resumed daemon to leave, in steps of 25 ms, and goes on as
      // soon as it is gone.
      for (int i = 0; i < 400 && process_alive(daemon_pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      EXPECT_FALSE(process_alive(daemon_pid));
      // The run's call failed but its process, the sleep of 301 seconds, lives on under the new
      // daemon. It is stopped here so that it doesn't run on into the next pass.
      for (const Json& process : call("list_local_processes")) {
        if (process["status"] == "running") call("stop_local_process", {{"processId", process["id"]}});
      }
    }
  }
}

// Whether this process holds a connection to 127.0.0.1:port (a call under way to the daemon there).
bool connected_to(uint16_t port) {
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    // The columns needed are the first four: slot, local address, remote address and state. Later
    // ones are ignored.
    fields >> slot >> local >> peer >> state;
    // Compares the remote column, which picks the caller's end of the connection. The daemon's own
    // end has the same port in the local column and is passed over.
    if (peer == remote && state == "01") return true;  // established
  }
  return false;
}

// Another daemon starts (not by this program) while a wait is under way: the daemon it replaces hands the
// process over, answers the wait "daemon_replaced:...", and leaves; the wait follows the process to the
// daemon that replaced it, which tells how it ended.
TEST_F(StandInDaemon, AWaitFollowsItsProcessToTheDaemonThatReplacedItsOwn) {
  const Json sleeper = call("start_local_process", {{"command", "sleep"}, {"args", {"300"}}});
  const std::string id = sleeper["id"];
  // Kept for the whole test: its port shows when the wait has arrived, and its pid shows when this
  // daemon has left.
  const auto first = agent::load_runtime_meta();
  auto waited = std::async(std::launch::async, [&] {
    return app->call("main", kPage, "wait_local_process", {{"processId", id}});
  });
  // Should the test stop early, the sleep is ended while the wait still waits on it (the future's end
  // waits for the wait); a wait that has ended means the sleep has, and its pid is no longer its own.
  struct EndSleeper {
    pid_t pid;
    // A reference to the future declared before this guard. Locals are destroyed in reverse, so
    // the guard ends the sleep first and the future's destructor, which blocks until the call
    // returns, then finishes quickly.
    std::future<appshell::CallOutcome>& waited;
    ~EndSleeper() {
      // valid() is asked first because the future is empty after get(), and wait_for on an empty
      // one is undefined. On a normal run the test has already collected the result and nothing is
      // killed.
      if (waited.valid() && waited.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        ::kill(pid, SIGKILL);
    }
  } end_sleeper{static_cast<pid_t>(sleeper["pid"].get<int64_t>()), waited};
  // On a busy machine the call may take a while to reach the daemon. The program first asks the daemon's
  // health on a connection that closes at once; the wait's is the one that stays.
  int held = 0;
  // Demands 20 sightings in a row, 10 ms apart, so about 200 ms of an unbroken connection; one
  // miss sets the count back to 0, which sorts out the short health connection. The limit of 6000
  // rounds gives a slow machine about a minute.
  for (int i = 0; i < 6000 && held < 20; ++i) {
    held = connected_to(first.port) ? held + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(held, 20) << "the wait never reached the daemon";

  const auto script = agent::find_agentd_script();
  ASSERT_TRUE(script.has_value());
  // Launched directly and not through a command, so the application isn't told of the change and
  // has to learn it from the answer to its wait.
  ASSERT_TRUE(agent::spawn_agentd(agent::agentd_program(), *script, false).has_value());
  for (int i = 0; i < 400 && process_alive(first.pid.value()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_FALSE(process_alive(*first.pid)) << "the replaced daemon did not leave";
  // The first daemon's exit alone could also be a crash. A different pid in the runtime record
  // shows that another one has taken its place.
  ASSERT_NE(agent::load_runtime_meta().pid, first.pid);
  // The wait now waits on the daemon that replaced the first.
  ASSERT_EQ(waited.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << error_of(waited.get());

  EXPECT_EQ(call("stop_local_process", {{"processId", id}})["status"], "terminating");
  const Json ended = ok_value(waited.get());
  EXPECT_EQ(ended["status"], "terminated");
  EXPECT_EQ(ended["process_id"], id);
}

// The program gave up on a stopped daemon, but none came to replace it (the program could not be started,
// or never named itself) and the stopped one answers again: it is the daemon again, and every call reaches
// it, a stop included, instead of failing as sent to a replaced daemon.
TEST_F(StandInDaemon, ADaemonGivenUpOnIsTakenBackWhenNoneReplacedIt) {
  const Json sleeper = call("start_local_process", {{"command", "sleep"}, {"args", {"300"}}});
  const std::string id = sleeper["id"];
  // The full record, compared after each row to show that the same daemon is still the one in
  // charge.
  const auto daemon = agent::load_runtime_meta();
  const auto tools = agent::testing::make_temp_dir();
  // Writes down that it was started, and never starts a daemon.
  agent::testing::write_file(tools / "quiet-node", "#!/bin/sh\ntouch \"$LARKSPAN_HOME/launched\"\n");
  // Without permission to execute, the launch itself would fail and this row would test the same
  // thing as the missing program.
  std::filesystem::permissions(tools / "quiet-node", std::filesystem::perms::owner_all);
  struct Row {
    const char* name;
    std::string program;
  };
  for (const Row& row : {Row{"no program to start", (tools / "missing").string()},
                         Row{"a program that never names itself", (tools / "quiet-node").string()}}) {
    SCOPED_TRACE(row.name);
    // Scoped to one pass of the loop, so the last stop and wait below run with the normal setting
    // restored.
    agent::testing::ScopedEnv node("LARKSPAN_NODE_PATH", row.program);
    // Clears the marker so that its appearance can only come from this row's launch. Removing a
    // file that isn't there is not an error.
    std::filesystem::remove(home.path() / "launched");
    ASSERT_EQ(::kill(static_cast<pid_t>(daemon.pid.value()), SIGSTOP), 0);
    // On its own thread, because the call doesn't return until the daemon is resumed or the launch
    // has failed, and resuming it is this thread's task.
    auto asked = std::async(std::launch::async, [&] {
      return app->call("main", kPage, "get_local_process", {{"processId", id}});
    });
    if (row.program.ends_with("quiet-node")) {
      // Resumed while the program still waits for the one it started.
      for (int i = 0; i < 6000 && !std::filesystem::exists(home.path() / "launched"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ASSERT_TRUE(std::filesystem::exists(home.path() / "launched"));
      ::kill(static_cast<pid_t>(*daemon.pid), SIGCONT);
      // The call that was under way gets its answer from the resumed daemon, although the program
      // had already tried to launch another.
      EXPECT_EQ(ok_value(asked.get())["status"], "running");
    } else {
      // With no program to start, the launch fails at once and the call ends while the daemon is
      // still stopped. The result is therefore collected before the daemon is resumed, and a
      // second call shows that it is reachable again.
      EXPECT_TRUE(error_of(asked.get()).starts_with("agentd_spawn_failed:"));
      ::kill(static_cast<pid_t>(*daemon.pid), SIGCONT);
      EXPECT_EQ(call("get_local_process", {{"processId", id}})["status"], "running");
    }
    // An unchanged record means that neither row left a new daemon or a half-finished replacement
    // behind.
    EXPECT_EQ(agent::load_runtime_meta(), daemon);
  }
  EXPECT_EQ(call("stop_local_process", {{"processId", id}})["status"], "terminating");
  EXPECT_EQ(call("wait_local_process", {{"processId", id}})["status"], "terminated");
  std::filesystem::remove_all(tools);
}

// A call about to go to a daemon the program has given up on is not sent, and says so; once the daemon is
// taken back, calls reach it again.
TEST_F(StandInDaemon, ACallToADaemonGivenUpOnIsNotSent) {
  call("start_local_agent_service");
  const auto daemon = agent::load_runtime_meta();
  // Declares the daemon lost by hand, while it is in fact running well. The calls below use the
  // agent functions directly, so no command steps in to start or find another daemon.
  agent::abandon_agentd_calls(daemon);
  const auto unsent = agent::call_agentd_rpc(daemon, "get_status", Json::object(), 5);
  ASSERT_FALSE(unsent.has_value());
  // The wording differs from the error of a call that was cut off: here nothing was sent, there
  // the answer never came.
  EXPECT_EQ(to_wire(unsent.error()), "agentd_request_write_failed:the daemon was replaced before the call was sent");
  // Both tests must hold for this error: the call never left, so repeating it can't do its work
  // twice, and the daemon counts as lost, so a retry has to look for another one.
  EXPECT_TRUE(agent::unsent_agentd_call(unsent.error()));
  EXPECT_TRUE(agent::lost_agentd(unsent.error()));
  // Lifts the mark for the very same record. The call that was refused before now goes through,
  // with the same arguments and without a restart.
  agent::readmit_agentd(daemon);
  EXPECT_TRUE(agent::call_agentd_rpc(daemon, "get_status", Json::object(), 5).has_value());
}

}  // namespace
}  // namespace larkspan
