/*
 * Exercises starting, finding and stopping the daemon from the outside, with environment
 * variables, files in a temporary home and a loopback HTTP server as the inputs. Start tests that
 * need a launch write a record with port 0 so that the health probe fails, and point
 * LARKSPAN_NODE_PATH at a shell script; that script can publish a record naming the loopback
 * server, which then answers as the daemon. Stop tests script the server's reply to "shutdown" and
 * count the probes. The last test runs a daemon under Node.js instead. Environment and record must
 * be in place before the call, because the code under test reads both while it runs.
 */
#include "agent/lifecycle.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/rpc_client.hpp"
#include "agent/testing/loopback_server.hpp"
#include "agent/testing/temp_home.hpp"

namespace larkspan::agent {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::LoopbackServer;
using testing::ScopedEnv;
using testing::TempAgentHome;

struct ConsoleCase {
  std::optional<std::string> value;
  bool visible;
};
// The quotes make leading and trailing spaces visible in a failure and tell an empty value from an
// unset one.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << (c.value ? "\"" + *c.value + "\"" : "unset"); }

class AgentdConsoleTest : public ::testing::TestWithParam<ConsoleCase> {};

TEST_P(AgentdConsoleTest, OnlyTheFourWordsShowTheConsole) {
  const auto& c = GetParam();
  // The view points into the test parameter, which outlives the call. Both branches have to be the
  // same optional type for the conditional to compile.
  const std::optional<std::string_view> value = c.value ? std::optional<std::string_view>(*c.value) : std::nullopt;
  EXPECT_EQ(agentd_console_visible(value), c.visible);
}

INSTANTIATE_TEST_SUITE_P(Cases, AgentdConsoleTest,
                         ::testing::Values(ConsoleCase{"1", true}, ConsoleCase{" TRUE ", true},
                                           ConsoleCase{"Yes", true}, ConsoleCase{"oN\t", true}, ConsoleCase{"2", false},
                                           ConsoleCase{"y", false}, ConsoleCase{"enabled", false},
                                           ConsoleCase{"", false}, ConsoleCase{"tru e", false},
                                           ConsoleCase{std::nullopt, false}, ConsoleCase{"\u00a0true\u2003", true},
                                           ConsoleCase{"\u3000", false}));

TEST(AgentdProgramTest, NodePathIsTakenAsItIs) {
  {
    ScopedEnv env("LARKSPAN_NODE_PATH", std::nullopt);
    EXPECT_EQ(agentd_program(), "node");
  }
  {
    // A variable that is set but empty does not fall back to "node". The empty name goes on to the
    // launch, where resolve_program refuses it with ENOENT.
    ScopedEnv env("LARKSPAN_NODE_PATH", "");
    EXPECT_EQ(agentd_program(), "");
  }
  {
    ScopedEnv env("LARKSPAN_NODE_PATH", " /opt/node/bin/node ");
    EXPECT_EQ(agentd_program(), " /opt/node/bin/node ");
  }
}

// Layouts beside the executable: folders end in '/', files do not; "S" marks the script.
struct ScriptCase {
  const char* name;
  std::vector<std::string> entries;
  std::string expected;  // relative to the executable's folder, or "FALLBACK"
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// Each case builds its layout under a fresh root, so what one case leaves beside the executable
// cannot decide another.
class AgentdScriptLookupTest : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(AgentdScriptLookupTest, TakesTheFirstExistingCandidateOnly) {
  const auto& c = GetParam();
  const fs::path root = testing::make_temp_dir();
  const fs::path app = root / "app";
  fs::create_directories(app);
  for (const auto& entry : c.entries) {
    // The trailing slash is what lets a case create an empty folder, such as a resources/cli
    // without the script in it.
    if (entry.ends_with('/')) {
      fs::create_directories(app / entry);
    } else {
      testing::write_file(app / entry, "// script\n");
    }
  }
  // Neither this folder nor the executable is created, because the lookup only takes their parent
  // paths. The fallback replaces the last element, so root/src/native leads to root/src/bin, and
  // it is returned without a check that the script exists.
  const fs::path build_dir = root / "src" / "native";
  const auto got = find_agentd_script(app / "larkspan", build_dir);
  ASSERT_TRUE(got.has_value());
  const fs::path expected = c.expected == "FALLBACK" ? root / "src" / "bin" / "larkspan-agentd.mjs" : app / c.expected;
  EXPECT_EQ(*got, expected);
  fs::remove_all(root);
}

// An existing candidate folder ends the search even when it lacks the script. With "resources/"
// alone, resources/cli is missing and the search moves on to cli; with an empty "resources/cli/"
// it stops there and takes the fallback, although cli holds the script. A plain file named cli
// also counts as existing, and nothing can be found below it.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentdScriptLookupTest,
    ::testing::Values(
        ScriptCase{"resources_cli_holds_it",
                   {"resources/cli/larkspan-agentd.mjs", "cli/larkspan-agentd.mjs"},
                   "resources/cli/larkspan-agentd.mjs"},
        ScriptCase{"cli_holds_it", {"cli/larkspan-agentd.mjs"}, "cli/larkspan-agentd.mjs"},
        ScriptCase{"resources_without_cli", {"resources/", "cli/larkspan-agentd.mjs"}, "cli/larkspan-agentd.mjs"},
        ScriptCase{"empty_resources_cli_shadows_cli", {"resources/cli/", "cli/larkspan-agentd.mjs"}, "FALLBACK"},
        ScriptCase{"file_named_cli", {"cli"}, "FALLBACK"}, ScriptCase{"nothing_beside", {}, "FALLBACK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentdScriptLookupTest, FallbackWithoutExecutableOrParent) {
  // Without an executable the candidates are skipped and only the build folder counts. "/" is its
  // own root and "" has no parent to go to, so both give the error instead of a path.
  EXPECT_EQ(find_agentd_script(std::nullopt, "/work/src/native").value(),
            fs::path("/work/src/bin/larkspan-agentd.mjs"));
  EXPECT_EQ(to_wire(find_agentd_script(std::nullopt, "/").error()), "agentd_script_parent_missing");
  EXPECT_EQ(to_wire(find_agentd_script(std::nullopt, "").error()), "agentd_script_parent_missing");
}

TEST(AgentdScriptLookupTest, BuiltProgramFindsTheDaemonBesideIt) {
  // This overload uses the running test binary and the compiled-in build folder. The fallback path
  // comes back unchecked, so the existence of the file has to be tested separately.
  const auto script = find_agentd_script();
  ASSERT_TRUE(script.has_value());
  EXPECT_TRUE(fs::exists(*script)) << *script;
  EXPECT_EQ(script->filename(), "larkspan-agentd.mjs");
}

// A fake "node": writes what it was started with into the agent home, then publishes runtime.json
// for the test's server at FAKE_DAEMON_PORT (when set) and exits.
fs::path write_fake_node(const fs::path& dir) {
  const fs::path fake = dir / "fake-node";
  // Both files are written under a temporary name and then moved, so a reader polling for them
  // does not see half a file. launch.txt is moved before runtime.json is published; once a start
  // has succeeded through this record, the launch details are complete. The session id is the
  // sixth field of /proc/PID/stat, which cut finds because the name "fake-node" in the second
  // field has no space.
  testing::write_file(fake, R"SH(#!/bin/sh
# Read before any redirection of our own.
in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)
sockets=$(ls -l /proc/$$/fd | grep -c socket)
printf 'argc=%s\narg=%s\nstdin=%s\nstdout=%s\nstderr=%s\nsockets=%s\nsid=%s\n' \
  "$#" "$1" "$in" "$out" "$err" "$sockets" "$(cut -d' ' -f6 /proc/$$/stat)" > "$LARKSPAN_HOME/launch.tmp"
mv "$LARKSPAN_HOME/launch.tmp" "$LARKSPAN_HOME/launch.txt"
if [ -n "$FAKE_DAEMON_PORT" ]; then
  printf '{"port":%s,"token":"fake","pid":null}' "$FAKE_DAEMON_PORT" > "$LARKSPAN_HOME/runtime.tmp"
  mv "$LARKSPAN_HOME/runtime.tmp" "$LARKSPAN_HOME/runtime.json"
fi
)SH");
  // The execute bit is needed: the PATH search tests for it, and a launch by full path is refused
  // with "Permission denied" without it.
  fs::permissions(fake, fs::perms::owner_all);
  return fake;
}

// Splits at the first '=' only, so a value may contain more of them. A missing file gives an empty
// map, and the at() calls in the tests then throw and fail the test.
std::map<std::string, std::string> read_launch(const fs::path& home) {
  std::map<std::string, std::string> out;
  std::ifstream in(home / "launch.txt");
  std::string line;
  while (std::getline(in, line)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// gtest builds a new fixture for each test, so home and tools start empty. TearDown runs even
// after a fatal assertion, which is why the tools folder is removed there and not at the end of
// the test bodies.
class AgentdStartTest : public ::testing::Test {
 protected:
  TempAgentHome home;
  fs::path tools = testing::make_temp_dir();
  void TearDown() override { fs::remove_all(tools); }
};

TEST_F(AgentdStartTest, RunningDaemonIsReturnedWithoutLaunching) {
  LoopbackServer server(testing::http_answer(R"({"ok":true})"));
  home.write("runtime.json", R"({"port":)" + std::to_string(server.port()) + R"(,"token":"t","pid":null,"x":1})");
  // A launch with this program would fail, so a successful result shows that the running daemon
  // was used.
  ScopedEnv node("LARKSPAN_NODE_PATH", "/nonexistent/node");
  const auto meta = ensure_agentd_running();
  ASSERT_TRUE(meta.has_value()) << to_wire(meta.error());
  EXPECT_EQ(*meta, (RuntimeMeta{server.port(), "t", std::nullopt}));
  // The single request is the health probe; a daemon found healthy gets no further call.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AgentdStartTest, ProgramThatCannotRunIsASpawnFailure) {
  // Port 0 makes the health probe fail, which sends the call on to the launch.
  home.write_runtime(0);
  const fs::path not_executable = tools / "plain-file";
  testing::write_file(not_executable, "#!/bin/sh\n");
  struct Row {
    std::string program;
    std::string error;
  };
  // The rows fail at different points. The empty name and the one without a slash are refused by
  // the PATH lookup, while a name containing a slash skips that lookup and fails in the launch
  // itself. The error has the same form either way: ENOENT is 2 and EACCES is 13.
  for (const Row& row :
       {Row{"", "agentd_spawn_failed:No such file or directory (os error 2)"},
        Row{(tools / "missing").string(), "agentd_spawn_failed:No such file or directory (os error 2)"},
        Row{"larkspan-no-such-program", "agentd_spawn_failed:No such file or directory (os error 2)"},
        Row{not_executable.string(), "agentd_spawn_failed:Permission denied (os error 13)"}}) {
    ScopedEnv node("LARKSPAN_NODE_PATH", row.program);
    const auto meta = ensure_agentd_running();
    ASSERT_FALSE(meta.has_value()) << row.program;
    EXPECT_EQ(to_wire(meta.error()), row.error) << row.program;
  }
}

TEST_F(AgentdStartTest, LaunchesDetachedHiddenWithTheScriptAsOnlyArgument) {
  LoopbackServer server(testing::http_answer(R"({"ok":true})"));
  home.write_runtime(0);
  ScopedEnv node("LARKSPAN_NODE_PATH", write_fake_node(tools).string());
  ScopedEnv port("FAKE_DAEMON_PORT", std::to_string(server.port()));
  // "enabled" is not one of the accepted words, so the console stays hidden and the three standard
  // streams go to /dev/null.
  ScopedEnv console("LARKSPAN_AGENTD_SHOW_CONSOLE", "enabled");
  // A descriptor some other part of the program opened without close-on-exec.
  const int leaky = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(leaky, 0);

  const auto meta = ensure_agentd_running();
  ::close(leaky);
  ASSERT_TRUE(meta.has_value()) << to_wire(meta.error());
  EXPECT_EQ(meta->port, server.port());
  EXPECT_EQ(meta->token, "fake");

  const auto launch = read_launch(home.path());
  // "$#" does not count the program name, so 1 means the script path is the only argument.
  EXPECT_EQ(launch.at("argc"), "1");
  EXPECT_EQ(launch.at("arg"), find_agentd_script().value().string());
  EXPECT_EQ(launch.at("stdin"), "/dev/null");
  EXPECT_EQ(launch.at("stdout"), "/dev/null");
  EXPECT_EQ(launch.at("stderr"), "/dev/null");
  // Counts the sockets among the open descriptors of the fake. Zero covers both the leaky one
  // above and those of the loopback server in this process.
  EXPECT_EQ(launch.at("sockets"), "0") << "the server's sockets leaked into the daemon";
  EXPECT_NE(launch.at("sid"), std::to_string(::getsid(0))) << "the daemon shares our session";
  // The daemon is nobody's child of ours: nothing to reap, no zombie left behind.
  int status = 0;
  // waitpid(-1) with ECHILD means this process has no children at all, so a test that leaves a
  // child of its own in the same process would break this check.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(AgentdStartTest, VisibleConsoleKeepsOurStandardStreams) {
  LoopbackServer server(testing::http_answer(R"({"ok":true})"));
  home.write_runtime(0);
  ScopedEnv node("LARKSPAN_NODE_PATH", write_fake_node(tools).string());
  ScopedEnv port("FAKE_DAEMON_PORT", std::to_string(server.port()));
  // Trimmed and lowered this becomes "yes", which turns the visible console on.
  ScopedEnv console("LARKSPAN_AGENTD_SHOW_CONSOLE", " Yes ");

  ASSERT_TRUE(ensure_agentd_running().has_value());
  const auto launch = read_launch(home.path());
  // Descriptor numbers say nothing about where they lead, so the targets of the links are compared
  // with our own.
  EXPECT_EQ(launch.at("stdout"), fs::read_symlink("/proc/self/fd/1").string());
  EXPECT_EQ(launch.at("stderr"), fs::read_symlink("/proc/self/fd/2").string());
}

TEST_F(AgentdStartTest, ProgramIsSearchedOnPathPastAFolderOfTheSameName) {
  LoopbackServer server(testing::http_answer(R"({"ok":true})"));
  home.write_runtime(0);
  // A folder carries the execute bit too, so an access check alone would accept it. The search
  // notes EACCES for it and goes on to "second".
  fs::create_directories(tools / "first" / "fake-node");
  fs::create_directories(tools / "second");
  fs::rename(write_fake_node(tools), tools / "second" / "fake-node");
  // The fake's own tools come from the system folders at the end.
  ScopedEnv path("PATH", (tools / "first").string() + ":" + (tools / "second").string() + ":/usr/bin:/bin");
  // No slash in the name, so resolve_program walks PATH instead of using it as a path.
  ScopedEnv node("LARKSPAN_NODE_PATH", "fake-node");
  ScopedEnv port("FAKE_DAEMON_PORT", std::to_string(server.port()));

  const auto meta = ensure_agentd_running();
  ASSERT_TRUE(meta.has_value()) << to_wire(meta.error());
  EXPECT_EQ(meta->port, server.port());
  EXPECT_EQ(read_launch(home.path()).at("arg"), find_agentd_script().value().string());

  // With only the folder on PATH, nothing can be run.
  home.write_runtime(0);
  // The record was set back to port 0 first, because the server still answers and would be
  // returned without a launch. The folder in "first" leaves EACCES as the last error, and the
  // system folders, which lack the name, do not overwrite it with ENOENT.
  ScopedEnv only_folder("PATH", (tools / "first").string() + ":/usr/bin:/bin");
  EXPECT_EQ(to_wire(ensure_agentd_running().error()), "agentd_spawn_failed:Permission denied (os error 13)");
}

TEST_F(AgentdStartTest, DaemonThatNeverAnswersTimesOut) {
  home.write_runtime(0);
  ScopedEnv node("LARKSPAN_NODE_PATH", write_fake_node(tools).string());
  // Without a port the fake writes launch.txt but no new record. Each poll then reads port 0 again
  // until the attempts run out.
  ScopedEnv port("FAKE_DAEMON_PORT", std::nullopt);
  const auto meta = ensure_agentd_running();
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(to_wire(meta.error()), "agentd_start_timeout");
  // Shows that the program did run, so the error comes from the waiting and not from the launch.
  EXPECT_TRUE(fs::exists(home.path() / "launch.txt"));
}

// Calls that find the daemon down while a start is under way share its outcome: one daemon is launched
// and waited for, not one after another for each of them.
TEST_F(AgentdStartTest, CallersDuringAStartShareItsOutcome) {
  home.write_runtime(0);
  const fs::path fake = tools / "counting-node";
  // Appends one line per launch, so the file counts the daemons started. It publishes no record,
  // which keeps the first start waiting long enough for the others to join it.
  testing::write_file(fake, "#!/bin/sh\necho launched >> \"$LARKSPAN_HOME/launches\"\n");
  fs::permissions(fake, fs::perms::owner_all);
  ScopedEnv node("LARKSPAN_NODE_PATH", fake.string());
  // The environment is set before any thread starts. The futures are declared after the guards, so
  // on leaving the test they are waited for before the variable is restored.
  auto first = std::async(std::launch::async, [] { return ensure_agentd_running(); });
  // The first start is under way (waiting for a daemon that never names itself) once it has launched.
  for (int i = 0; i < 3000 && !fs::exists(home.path() / "launches"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::future<std::expected<RuntimeMeta, Error>>> later;
  // launch::async is essential: a deferred call would first run inside get(), after the shared
  // start had ended, and would launch a daemon of its own.
  for (int i = 0; i < 3; ++i) later.push_back(std::async(std::launch::async, [] { return ensure_agentd_running(); }));
  EXPECT_EQ(to_wire(first.get().error()), "agentd_start_timeout");
  for (auto& call : later) EXPECT_EQ(to_wire(call.get().error()), "agentd_start_timeout");
  std::ifstream launches(home.path() / "launches");
  const std::string all((std::istreambuf_iterator<char>(launches)), std::istreambuf_iterator<char>());
  // A caller that started its own daemon would have added a second line.
  EXPECT_EQ(all, "launched\n");
}

// What the scripted daemon does when asked to shut down.
struct StopCase {
  const char* name;
  // Sent for the shutdown call only; health probes get their own fixed reply in the test body.
  Answer on_shutdown;
  std::string expected;  // the result's JSON, or the error text
  bool ok;
  size_t health_probes;  // probes the daemon saw (0: not checked)
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class AgentdStopTest : public ::testing::TestWithParam<StopCase> {};

// Makes the server stop listening along with this answer, so the following health probes fail and
// the daemon counts as stopped. Without it the probes would keep succeeding and the stop would
// time out.
Answer gone(Answer answer) {
  answer.stop_listening = true;
  return answer;
}

TEST_P(AgentdStopTest, ClassifiesTheShutdownOutcome) {
  const auto& c = GetParam();
  TempAgentHome home;
  // Anything that is not an RPC call gets a healthy reply, so the daemon looks alive for as long
  // as the server listens.
  LoopbackServer server([&](const std::string& request) {
    return testing::is_rpc_request(request) ? c.on_shutdown : testing::http_answer(R"({"ok":true})");
  });
  // stop_agentd uses its port for probing only and passes none to the shutdown call, so the record
  // has to name the same server.
  home.write_runtime(server.port());

  const auto stop = stop_agentd(server.port());
  if (c.ok) {
    ASSERT_TRUE(stop.has_value()) << to_wire(stop.error());
    EXPECT_EQ(to_json(*stop).dump(), c.expected);
  } else {
    ASSERT_FALSE(stop.has_value()) << to_json(*stop).dump();
    EXPECT_EQ(to_wire(stop.error()), c.expected);
  }
  const auto requests = server.requests();
  // Request 0 is the probe that finds the daemon alive, and request 1 must be the shutdown.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_TRUE(requests[1].ends_with(R"({"method":"shutdown","params":{}})")) << requests[1];
  if (c.health_probes != 0) {
    EXPECT_EQ(server.count_requests(testing::is_health_request), c.health_probes);
  }
}

// Only an explicit refusal by the daemon ends the stop at once, after the single first probe.
// Otherwise the port is watched: one probe before the call, 40 while polling and a last one after
// the loop make 42. A daemon that breaks off or omits the result but then disappears is a success
// with already_stopped false. Where it disappears the probe count is left unchecked with 0.
// Expected JSON has its keys in alphabetical order, as nlohmann::json sorts them.
INSTANTIATE_TEST_SUITE_P(
    Cases, AgentdStopTest,
    ::testing::Values(
        StopCase{"result_then_gone", gone(testing::http_answer(R"({"ok":true,"result":{"stopping":true}})")),
                 R"({"ok":true,"result":{"stopping":true}})", true, 0},
        StopCase{"breaks_off_then_gone", gone(testing::close_answer()), R"({"already_stopped":false,"ok":true})", true,
                 0},
        StopCase{"missing_result_then_gone", gone(testing::http_answer(R"({"ok":true})")),
                 R"({"already_stopped":false,"ok":true})", true, 0},
        StopCase{"daemon_error_without_waiting", testing::http_answer(R"({"ok":false,"error":"busy"})"), "busy", false,
                 1},
        StopCase{"rpc_failed_without_waiting", testing::http_answer(R"({"ok":false})"), "agentd_rpc_failed", false, 1},
        StopCase{"result_but_still_answering", testing::http_answer(R"({"ok":true,"result":1})"), "agentd_stop_timeout",
                 false, 42},
        StopCase{"breaks_off_still_answering", testing::close_answer(),
                 "agentd_stop_timeout:agentd_invalid_http_response", false, 42}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AgentdStopTest, DaemonNotAnsweringIsAlreadyStopped) {
  TempAgentHome home;
  // The port can be reached but the probe gets no reply, and that alone counts as stopped. No
  // shutdown is sent, which the RPC count of 0 confirms.
  LoopbackServer server(testing::silent_answer());
  home.write_runtime(server.port());
  const auto stop = stop_agentd(server.port());
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(to_json(*stop).dump(), R"({"already_stopped":true,"ok":true})");
  EXPECT_EQ(server.count_requests(testing::is_rpc_request), 0u);
  EXPECT_EQ(to_json(stop_agentd(0).value()).dump(), R"({"already_stopped":true,"ok":true})");
}

// The real stand-in daemon, started by Node.js from beside the test binary.
TEST(AgentdStandInTest, StartsOnceAnswersAndStops) {
  TempAgentHome home;
  // With the variable unset the program is "node", so Node.js has to be on PATH for this test.
  ScopedEnv node("LARKSPAN_NODE_PATH", std::nullopt);
  ScopedEnv console("LARKSPAN_AGENTD_SHOW_CONSOLE", std::nullopt);

  // Two commands that find the daemon down at the same moment launch one daemon.
  std::vector<std::expected<RuntimeMeta, Error>> starts(2, std::unexpected(make_error("not_run")));
  {
    // The jthreads join at the end of this block, so both slots are written before they are read.
    // Each thread writes only its own slot, and the vector does not grow meanwhile.
    std::vector<std::jthread> threads;
    for (auto& slot : starts) threads.emplace_back([&slot] { slot = ensure_agentd_running(); });
  }
  ASSERT_TRUE(starts[0].has_value()) << to_wire(starts[0].error());
  ASSERT_TRUE(starts[1].has_value()) << to_wire(starts[1].error());
  const RuntimeMeta meta = *starts[0];
  // Equality includes the pid, so two separate daemons would show up here even if both answered.
  EXPECT_EQ(*starts[1], meta);
  ASSERT_TRUE(meta.pid.has_value());
  EXPECT_FALSE(meta.token.empty());
  EXPECT_TRUE(probe_agentd_health(meta.port));
  struct stat info {};
  ASSERT_EQ(::stat((home.path() / "runtime.json").c_str(), &info), 0);
  // The mask strips the file type bits. The record holds the token, so only its owner may read or
  // write it.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto status = call_agentd_rpc("get_status", Json::object(), kAgentdReadTimeoutSecs);
  ASSERT_TRUE(status.has_value()) << to_wire(status.error());
  EXPECT_EQ(status->at("platform"), "linux");
  EXPECT_EQ(status->at("daemon_port"), meta.port);
  EXPECT_EQ(status->at("daemon_running"), true);

  // A copy with only the token changed is passed explicitly, so the record on disk stays valid for
  // the stop that follows.
  RuntimeMeta wrong = meta;
  wrong.token = "wrong";
  EXPECT_EQ(to_wire(call_agentd_rpc(wrong, "get_status", Json::object(), 5).error()), "unauthorized");

  const auto stop = stop_agentd(meta.port);
  ASSERT_TRUE(stop.has_value()) << to_wire(stop.error());
  EXPECT_EQ(to_json(*stop).at("ok"), true);
  EXPECT_EQ(to_json(*stop).at("result").at("stopping"), true);
  // stop_agentd returns the result only after a probe has failed, so the port must already be
  // silent here. Stopping again is not an error and reports already_stopped.
  EXPECT_FALSE(probe_agentd_health(meta.port));
  EXPECT_EQ(to_json(stop_agentd(meta.port).value()).dump(), R"({"already_stopped":true,"ok":true})");
}

}  // namespace
}  // namespace larkspan::agent
