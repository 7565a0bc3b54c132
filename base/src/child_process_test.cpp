// Waiting for a child with one deadline: whatever the child does, the call returns by the deadline
// (plus the stop grace), reaps the child and leaves nothing of its process group running.
#include "base/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace larkspan {
namespace {

using namespace std::chrono_literals;

// A process that is gone or a zombie no longer runs.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

bool ended_within(pid_t pid, std::chrono::seconds limit) {
  const auto until = ChildClock::now() + limit;
  while (running(pid)) {
    if (ChildClock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

struct ChildCase {
  const char* name;
  const char* script;  // run by /bin/sh -c; $1 is a file for the pid of a grandchild
  std::chrono::milliseconds budget;
  // Expected outcome.
  std::optional<ChildFailure::Stage> failure;
  bool success = false;
  size_t stdout_size = 0;
  size_t stderr_size = 0;
  // When the call must have returned, from its start: not before `at_least`, and by `at_most` plus
  // kSlack (a loaded machine).
  std::chrono::milliseconds at_least{0};
  std::chrono::milliseconds at_most{0};
  size_t input_size = 0;  // bytes written to the child's standard input (a pipe when not 0)
  size_t max_output = kChildMaxOutputBytes;
  bool grandchild_ends = true;  // false: it left the group on purpose (a daemon), and lives on
};
void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

// What a busy machine may add to a bound; far less than any deadline the rows test.
constexpr auto kSlack = 3s;

std::string_view failure_text(ChildFailure::Stage stage) {
  switch (stage) {
    case ChildFailure::Stage::Deadline: return kChildDeadlineText;
    case ChildFailure::Stage::Output: return kChildOutputText;
    case ChildFailure::Stage::Write: return "Broken pipe";
    default: return "";
  }
}

class RunChild : public testing::TestWithParam<ChildCase> {};

TEST_P(RunChild, EndsByItsDeadlineWithTheWholeGroupStopped) {
  const ChildCase& c = GetParam();
  char folder[] = "/tmp/larkspan-child-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string pid_file = std::string(folder) + "/grandchild";
  ChildRun run;
  run.args = {"-c", c.script, "sh", pid_file};
  if (c.input_size > 0) {
    run.input = ChildInput::Pipe;
    run.input_bytes.assign(c.input_size, 'i');
  }
  run.max_output_bytes = c.max_output;
  const auto started = ChildClock::now();
  auto outcome = run_child("/bin/sh", run, started + c.budget);
  const auto took = ChildClock::now() - started;
  EXPECT_GE(took, c.at_least);
  EXPECT_LE(took, c.at_most + kSlack);
  if (c.failure) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().stage, *c.failure);
    EXPECT_EQ(outcome.error().text, failure_text(*c.failure));
  } else {
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->success, c.success);
    EXPECT_EQ(outcome->stdout_bytes.size(), c.stdout_size);
    EXPECT_EQ(outcome->stderr_bytes.size(), c.stderr_size);
  }
  // A grandchild the child started in its group ends with it; one that left the group is ended here.
  std::ifstream recorded(pid_file);
  pid_t grandchild = 0;
  if (recorded >> grandchild) {
    if (c.grandchild_ends) {
      EXPECT_TRUE(ended_within(grandchild, 30s)) << "grandchild " << grandchild << " runs on";
    } else {
      EXPECT_TRUE(running(grandchild));
      ::kill(grandchild, SIGKILL);
    }
  }
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunChild,
    testing::Values(
        // Never exits, ignores SIGTERM and keeps a grandchild holding its output open: ended by SIGKILL
        // once the grace after the deadline is over, not before.
        ChildCase{.name = "never_exits",
                  .script = "trap '' TERM; sleep 1000 & echo $! > \"$1\"; while :; do sleep 1; done",
                  .budget = 500ms,
                  .failure = ChildFailure::Stage::Deadline,
                  .at_least = 500ms + kChildStopGrace,
                  .at_most = 500ms + kChildStopGrace},
        // Ends at the deadline's SIGTERM, without waiting out the grace.
        ChildCase{.name = "ends_at_the_deadline",
                  .script = "exec sleep 1000",
                  .budget = 500ms,
                  .failure = ChildFailure::Stage::Deadline,
                  .at_least = 500ms,
                  .at_most = 500ms},
        // Fills both pipes far beyond what they hold, then exits with a failure code.
        ChildCase{.name = "fills_its_output_and_exits",
                  .script = "head -c 4194304 /dev/zero; head -c 1048576 /dev/zero >&2; exit 3",
                  .budget = 60s,
                  .stdout_size = 4194304,
                  .stderr_size = 1048576,
                  .at_most = 5s},
        ChildCase{.name = "exits_at_once", .script = "exit 0", .budget = 60s, .success = true, .at_most = 1s},
        // Reads all of a large input while writing it back: neither side stalls the other.
        ChildCase{.name = "writes_its_input_back",
                  .script = "cat",
                  .budget = 60s,
                  .success = true,
                  .stdout_size = 4194304,
                  .at_most = 5s,
                  .input_size = 4194304},
        // Exits without reading an input larger than a pipe holds: the write fails, the call ends.
        ChildCase{.name = "exits_without_reading",
                  .script = "exit 0",
                  .budget = 60s,
                  .failure = ChildFailure::Stage::Write,
                  .at_most = 1s,
                  .input_size = 4194304},
        // Starts a daemon that leaves the group with the output still open, and exits: the call ends
        // with the exit soon after, not at the deadline.
        ChildCase{.name = "daemonising_grandchild",
                  .script = "setsid sleep 1000 & echo $! > \"$1\"; echo started; exit 0",
                  .budget = 60s,
                  .success = true,
                  .stdout_size = 8,
                  .at_most = kChildOutputGrace,
                  .grandchild_ends = false},
        // Writes without end: past its output limit the group is killed and the call fails.
        ChildCase{.name = "output_past_its_limit",
                  .script = "cat /dev/zero",
                  .budget = 60s,
                  .failure = ChildFailure::Stage::Output,
                  .at_most = 1s,
                  .max_output = 1u << 20}),
    [](const testing::TestParamInfo<ChildCase>& info) { return std::string(info.param.name); });

TEST(RunChild, AProgramThatCannotStartFailsWithTheSystemsText) {
  auto outcome = run_child("/nonexistent/program", ChildRun{}, ChildClock::now() + 60s);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().stage, ChildFailure::Stage::Start);
  EXPECT_EQ(outcome.error().text, "No such file or directory");
}

// The pid written to `file`, once it is there.
std::optional<pid_t> pid_in(const std::string& file, std::chrono::seconds limit) {
  const auto until = ChildClock::now() + limit;
  for (;;) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 1) return pid;
    if (ChildClock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// A program that ends while a child it started through run_child still runs (on another thread, as a
// command of the program runs): the child and everything in its group end with the program, however
// the program ends.
TEST(RunChild, EndsWithTheProgramThatStartedIt) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "kill -9 of the program" : "the program's _Exit");
    char folder[] = "/tmp/larkspan-child-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string child_file = std::string(folder) + "/child";
    const std::string grandchild_file = std::string(folder) + "/grandchild";
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
      std::thread([&] {
        ChildRun run;
        run.args = {"-c", "sleep 1000 & echo $! > \"$2\"; echo $$ > \"$1\"; wait", "sh", child_file, grandchild_file};
        (void)run_child("/bin/sh", run, ChildClock::now() + 600s);
      }).detach();
      if (!pid_in(child_file, 30s)) std::_Exit(2);
      if (killed) {
        for (;;) ::pause();
      }
      std::_Exit(0);
    }
    const auto child = pid_in(child_file, 30s);
    const auto grandchild = pid_in(grandchild_file, 30s);
    ASSERT_TRUE(child && grandchild);
    if (killed) ::kill(program, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    EXPECT_TRUE(killed ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(ended_within(*child, 5s)) << "child " << *child << " runs on";
    EXPECT_TRUE(ended_within(*grandchild, 5s)) << "grandchild " << *grandchild << " runs on";
    ::kill(*child, SIGKILL);
    ::kill(*grandchild, SIGKILL);
    std::filesystem::remove_all(folder);
  }
}

}  // namespace
}  // namespace larkspan
