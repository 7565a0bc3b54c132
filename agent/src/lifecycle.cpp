#include "agent/lifecycle.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "agent/rpc_client.hpp"
#include "base/child_process.hpp"
#include "base/text.hpp"

#ifndef LARKSPAN_AGENTD_BUILD_DIR
#define LARKSPAN_AGENTD_BUILD_DIR ""
#endif

namespace larkspan::agent {
namespace {

namespace fs = std::filesystem;

// One start or stop at a time in this process: two commands that find the daemon down together
// must not launch two daemons.
std::mutex& lifecycle_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool exists_any(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec)) || fs::exists(path, ec);
}

std::optional<fs::path> own_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

// The program as the daemon launch needs it: a name without a slash is looked up on PATH here, as
// the system's program search does. ENOENT when it is not found.
std::expected<std::string, int> resolve_program(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
  int last_error = ENOENT;
  while (true) {
    const auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate(dir);
    candidate.push_back('/');
    candidate.append(program);
    // A folder of that name is passed over, as the system's own search does, so a later folder
    // on PATH that holds the program still wins.
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      last_error = EACCES;
    } else if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    } else if (errno == EACCES) {
      last_error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::unexpected(last_error);
}

}  // namespace

nlohmann::json to_json(const AgentdStopResult& stop) {
  nlohmann::json out = nlohmann::json::object();
  out["ok"] = true;
  if (stop.already_stopped) out["already_stopped"] = *stop.already_stopped;
  if (stop.result) out["result"] = *stop.result;
  return out;
}

std::string agentd_program() {
  if (const char* value = std::getenv("LARKSPAN_NODE_PATH")) return value;
  return "node";
}

bool agentd_console_visible(std::optional<std::string_view> value) {
  if (!value) return false;
  std::string lower(trim_unicode(*value));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

std::expected<fs::path, Error> find_agentd_script(const std::optional<fs::path>& executable,
                                                  const fs::path& build_dir) {
  if (executable && executable->has_parent_path()) {
    const fs::path dir = executable->parent_path();
    const std::array<fs::path, 2> candidates = {dir / "resources" / "cli", dir / "cli"};
    for (const auto& candidate : candidates) {
      if (!exists_any(candidate)) continue;
      // Only the first existing candidate is looked at, even when it lacks the script.
      const fs::path script = candidate / kAgentdScriptName;
      if (exists_any(script)) return script;
      break;
    }
  }
  // Only an empty path and a root have no parent; a bare relative name has the empty one.
  if (build_dir.empty() || build_dir == build_dir.root_path()) {
    return std::unexpected(make_error("agentd_script_parent_missing"));
  }
  return build_dir.parent_path() / "bin" / kAgentdScriptName;
}

std::expected<fs::path, Error> find_agentd_script() {
  return find_agentd_script(own_executable(), fs::path(LARKSPAN_AGENTD_BUILD_DIR));
}

std::expected<void, Error> spawn_agentd(const std::string& program, const fs::path& script, bool visible) {
  const auto resolved = resolve_program(program);
  if (!resolved) return std::unexpected(make_error("agentd_spawn_failed", os_error_text(resolved.error())));

  auto spawned = spawn_detached(*resolved, {script.string()}, visible);
  if (!spawned) {
    const ChildFailure& failure = spawned.error();
    return std::unexpected(make_error("agentd_spawn_failed",
                                      failure.error_number != 0 ? os_error_text(failure.error_number) : failure.text));
  }
  return {};
}

namespace {

// A start (or probe) under way and its outcome. Callers that need the daemon while one runs share its
// outcome: otherwise each would wait its turn and then start one more daemon and wait for it in its turn,
// so the last of several calls that found the daemon down would wait several start-ups.
struct StartFlight {
  std::mutex mutex;
  std::condition_variable finished;
  bool running = false;
  uint64_t completed = 0;
  std::expected<RuntimeMeta, Error> outcome = std::unexpected(make_error("agentd_start_timeout"));
};

StartFlight& start_flight() {
  static StartFlight flight;
  return flight;
}

// Ends the flight with its outcome on every way out, so that no caller waits for one that ended early.
class FlightRun {
 public:
  explicit FlightRun(StartFlight& flight) : flight_(flight) {}
  FlightRun(const FlightRun&) = delete;
  FlightRun& operator=(const FlightRun&) = delete;
  ~FlightRun() {
    std::lock_guard lock(flight_.mutex);
    flight_.outcome = std::move(outcome);
    flight_.running = false;
    ++flight_.completed;
    flight_.finished.notify_all();
  }
  std::expected<RuntimeMeta, Error> outcome = std::unexpected(make_error("agentd_start_timeout"));

 private:
  StartFlight& flight_;
};

std::expected<RuntimeMeta, Error> find_or_start_agentd();

}  // namespace

std::expected<RuntimeMeta, Error> ensure_agentd_running() {
  auto& flight = start_flight();
  {
    std::unique_lock lock(flight.mutex);
    if (flight.running) {
      const uint64_t seen = flight.completed;
      flight.finished.wait(lock, [&] { return flight.completed != seen; });
      return flight.outcome;
    }
    flight.running = true;
  }
  FlightRun run(flight);
  run.outcome = find_or_start_agentd();
  return run.outcome;
}

namespace {

std::expected<RuntimeMeta, Error> find_or_start_agentd() {
  std::lock_guard lock(lifecycle_mutex());
  const auto current = load_runtime_meta();
  if (probe_agentd_health(current)) {
    // One given up on before, when no other came to replace it, is the daemon again.
    readmit_agentd(current);
    return current;
  }
  // The daemon the record names (if any still runs) is being replaced: the calls it holds end now
  // instead of at their deadlines, and their callers may ask the new one.
  abandon_agentd_calls(current);

  const std::string program = agentd_program();
  const auto script = find_agentd_script();
  if (!script) return std::unexpected(script.error());
  const char* console = std::getenv("LARKSPAN_AGENTD_SHOW_CONSOLE");
  const bool visible =
      agentd_console_visible(console != nullptr ? std::optional<std::string_view>(console) : std::nullopt);
  if (auto spawned = spawn_agentd(program, *script, visible); !spawned) {
    return std::unexpected(spawned.error());
  }

  // The daemon given up on may answer again (a stop that ended) before the new one has named itself in
  // the record. It is about to hand its processes over to the new one and leave, so it is taken back only
  // when no new one came.
  const auto given_up = [&current](const RuntimeMeta& meta) {
    return current.pid && meta.pid == current.pid && meta.port == current.port;
  };
  for (int attempt = 0; attempt < kAgentdPollAttempts; ++attempt) {
    const auto meta = load_runtime_meta();
    if (probe_agentd_health(meta)) {
      if (!given_up(meta)) return meta;
      if (attempt + 1 == kAgentdPollAttempts) {
        readmit_agentd(meta);
        return meta;
      }
    }
    // The program quits: nobody waits for the start any more.
    if (!pause_unless_agentd_ended(kAgentdPollInterval)) break;
  }
  return std::unexpected(make_error("agentd_start_timeout"));
}

}  // namespace

bool wait_agentd_stopped(uint16_t port) {
  for (int attempt = 0; attempt < kAgentdPollAttempts; ++attempt) {
    if (!probe_agentd_health(port)) return true;
    if (!pause_unless_agentd_ended(kAgentdPollInterval)) break;
  }
  return !probe_agentd_health(port);
}

std::expected<AgentdStopResult, Error> stop_agentd(uint16_t port) {
  std::lock_guard lock(lifecycle_mutex());
  if (!probe_agentd_health(port)) return AgentdStopResult{true, std::nullopt};

  auto result = call_agentd_rpc("shutdown", nlohmann::json::object(), kAgentdReadTimeoutSecs);
  if (!result) {
    // Only the daemon's own refusal is final: a daemon that broke off (or ran out of time, or answered
    // without a result) while it handled "shutdown" may be on its way out.
    if (result.error().failure == AgentdFailure::Answer) return std::unexpected(result.error());
    if (wait_agentd_stopped(port)) return AgentdStopResult{false, std::nullopt};
    return std::unexpected(make_error("agentd_stop_timeout", to_wire(result.error())));
  }
  if (wait_agentd_stopped(port)) return AgentdStopResult{std::nullopt, std::move(*result)};
  return std::unexpected(make_error("agentd_stop_timeout"));
}

}  // namespace larkspan::agent
