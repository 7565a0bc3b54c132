// Running other programs: short children that are waited for (GSubprocess), and a detached daemon
// that outlives this process (g_spawn_async). The program is given as found: looking it up is the
// caller's rule, so each command keeps its own search.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace larkspan {

enum class ChildInput { Null, Pipe };

struct ChildRun {
  std::vector<std::string> args;  // after the program
  ChildInput input = ChildInput::Null;
  std::string input_bytes;  // written when input is Pipe, nothing added
  bool capture_stdout = true;
};

struct ChildExit {
  bool success = false;  // exit code 0
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Why no exit was seen: the system's error number where one is known (0 otherwise) and the
// operating system's text of a failed start, write or wait.
struct ChildFailure {
  enum class Stage { Start, Write, Wait } stage;
  std::string text;
  int error_number = 0;
};

// Starts `program` with the arguments, the application's environment and working folder, feeds and
// drains the standard streams and waits for the exit, with no time-out. After a failed write the
// child is left to exit on its own (reaped in the background) and not waited for.
std::expected<ChildExit, ChildFailure> run_child(const std::filesystem::path& program, const ChildRun& run);

// Launches `program` with `args`, detached in a session of its own and reaped by the system, with
// none of this process's descriptors; the standard streams on /dev/null unless `keep_streams`.
// Returns once the program was executed, or why it could not be (stage Start).
std::expected<void, ChildFailure> spawn_detached(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args, bool keep_streams);

}  // namespace larkspan
