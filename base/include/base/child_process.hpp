// Running other programs: short children that are waited for until a deadline, and a detached daemon
// that outlives this process (g_spawn_async). The program is given as found: looking it up is the
// caller's rule, so each command keeps its own search.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace larkspan {

using ChildClock = std::chrono::steady_clock;

// Between asking a child's process group to end (SIGTERM) and ending it (SIGKILL).
inline constexpr std::chrono::milliseconds kChildStopGrace{2000};

// After the child's exit, how long its output may stay open (a grandchild that left its group can hold
// it for ever); what was read by then is the output.
inline constexpr std::chrono::milliseconds kChildOutputGrace{250};

// The most a run captures of the child's standard output and error together.
inline constexpr size_t kChildMaxOutputBytes = 16u << 20;

enum class ChildInput { Null, Pipe };

struct ChildRun {
  std::vector<std::string> args;  // after the program
  ChildInput input = ChildInput::Null;
  std::string input_bytes;  // written when input is Pipe, nothing added
  bool capture_stdout = true;
  size_t max_output_bytes = kChildMaxOutputBytes;  // past it the group is killed and the run fails (Output)
};

struct ChildExit {
  bool success = false;  // exit code 0
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Why no exit was seen: the system's error number where one is known (0 otherwise) and the
// operating system's text of a failed start, write or wait, or that the deadline passed.
struct ChildFailure {
  enum class Stage { Start, Write, Wait, Deadline, Output } stage;
  std::string text;
  int error_number = 0;
};

// The text of a run that the deadline ended.
inline constexpr std::string_view kChildDeadlineText = "the program did not finish before its deadline and was stopped";
// The text of a run whose output passed ChildRun::max_output_bytes.
inline constexpr std::string_view kChildOutputText =
    "the program's output passed its limit and the program was stopped";

// Starts `program` with the arguments, the application's environment and working folder, in a process
// group of its own and with none of this process's other descriptors; feeds and drains the standard
// streams together (a child that answers while it reads cannot stall the call) and waits for the exit,
// all before `deadline`. At the deadline the group gets SIGTERM, then SIGKILL after kChildStopGrace,
// and the run fails with stage Deadline. A failed write stops the feeding and fails the run with stage
// Write once the child has ended (within the same deadline): no child outlives its call. Output past
// `max_output_bytes` kills the group and fails the run with stage Output. Once the child has exited, its
// output is read for at most kChildOutputGrace more: a grandchild that left the group (a daemon) and
// holds the output does not hold the call. While it runs, the child's group ends with this process,
// however this process ends (a quit through _Exit, a crash, kill -9): the group's leader is a small
// watcher that the kernel tells of this process's end, with the program as its child.
std::expected<ChildExit, ChildFailure> run_child(const std::filesystem::path& program, const ChildRun& run,
                                                 ChildClock::time_point deadline);

// Launches `program` with `args`, detached in a session of its own and reaped by the system, with
// none of this process's descriptors; the standard streams on /dev/null unless `keep_streams`.
// Returns once the program was executed, or why it could not be (stage Start).
std::expected<void, ChildFailure> spawn_detached(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args, bool keep_streams);

}  // namespace larkspan
