// Waiting for a child with one deadline: whatever the child does, the call returns by the deadline
// (plus the stop grace), reaps the child and leaves nothing of its process group running.
#include "base/child_process.hpp"

#include <signal.h>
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
};
void PrintTo(const ChildCase& c, std::ostream* os) { *os << c.name; }

class RunChild : public testing::TestWithParam<ChildCase> {};

TEST_P(RunChild, EndsByItsDeadlineWithTheWholeGroupStopped) {
  const ChildCase& c = GetParam();
  char folder[] = "/tmp/larkspan-child-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string pid_file = std::string(folder) + "/grandchild";
  ChildRun run;
  run.args = {"-c", c.script, "sh", pid_file};
  const auto started = ChildClock::now();
  auto outcome = run_child("/bin/sh", run, started + c.budget);
  // Generous: the deadline, the grace between TERM and KILL, and a loaded machine.
  EXPECT_LT(ChildClock::now() - started, c.budget + kChildStopGrace + 30s);
  if (c.failure) {
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().stage, *c.failure);
    EXPECT_EQ(outcome.error().text, kChildDeadlineText);
  } else {
    ASSERT_TRUE(outcome.has_value()) << outcome.error().text;
    EXPECT_EQ(outcome->success, c.success);
    EXPECT_EQ(outcome->stdout_bytes.size(), c.stdout_size);
    EXPECT_EQ(outcome->stderr_bytes.size(), c.stderr_size);
  }
  // A grandchild the child started in its group ends with it.
  std::ifstream recorded(pid_file);
  pid_t grandchild = 0;
  if (recorded >> grandchild) {
    EXPECT_TRUE(ended_within(grandchild, 30s)) << "grandchild " << grandchild << " runs on";
  }
  std::filesystem::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunChild,
    testing::Values(
        // Never exits, ignores SIGTERM and keeps a grandchild holding its output open: ended by SIGKILL.
        ChildCase{"never_exits", "trap '' TERM; sleep 1000 & echo $! > \"$1\"; while :; do sleep 1; done", 500ms,
                  ChildFailure::Stage::Deadline},
        // Fills both pipes far beyond what they hold, then exits with a failure code.
        ChildCase{"fills_its_output_and_exits", "head -c 4194304 /dev/zero; head -c 1048576 /dev/zero >&2; exit 3", 60s,
                  std::nullopt, false, 4194304, 1048576},
        ChildCase{"exits_at_once", "exit 0", 60s, std::nullopt, true}),
    [](const testing::TestParamInfo<ChildCase>& info) { return std::string(info.param.name); });

TEST(RunChild, AProgramThatCannotStartFailsWithTheSystemsText) {
  auto outcome = run_child("/nonexistent/program", ChildRun{}, ChildClock::now() + 60s);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().stage, ChildFailure::Stage::Start);
  EXPECT_EQ(outcome.error().text, "No such file or directory");
}

}  // namespace
}  // namespace larkspan
