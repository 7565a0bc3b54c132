// Starting, stopping and waiting for the local agent daemon ("larkspan-agentd.mjs" run by Node.js).
// A start launches a detached process that outlives the program and is never waited on; a stop asks
// the daemon to shut down through the RPC method "shutdown". Starts and stops of this process are
// serialised, so two commands that find the daemon down at the same moment launch it once.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/home.hpp"
#include "base/error.hpp"

namespace larkspan::agent {

inline constexpr std::string_view kAgentdScriptName = "larkspan-agentd.mjs";
inline constexpr int kAgentdPollAttempts = 40;
inline constexpr std::chrono::milliseconds kAgentdPollInterval{150};

// A successful stop: `already_stopped` when the daemon did not answer the first probe or broke off
// while handling "shutdown"; otherwise `result` holds the daemon's result of "shutdown".
struct AgentdStopResult {
  std::optional<bool> already_stopped;
  std::optional<nlohmann::json> result;
};

// {"already_stopped":b,"ok":true} or {"ok":true,"result":...}.
nlohmann::json to_json(const AgentdStopResult& stop);

// The RuntimeMeta of a daemon that answers the health probe, starting it first when it does not; the
// calls under way to a daemon that failed the probe are abandoned (abandon_agentd_calls) before the start.
// Callers that ask while another's start (or probe) is under way get that one's outcome.
// Errors: agentd_script_parent_missing, agentd_spawn_failed:<os text>, agentd_start_timeout (at once when
// the program quits: end_agentd_calls).
std::expected<RuntimeMeta, Error> ensure_agentd_running();

// Stops the daemon that answers at `port`. Errors: agentd_stop_timeout[:<call error>] or the
// shutdown call's own error.
std::expected<AgentdStopResult, Error> stop_agentd(uint16_t port);

// True when the daemon at `port` stops answering the health probe within 40 pauses (41 probes); the
// pauses end early when the program quits (end_agentd_calls).
bool wait_agentd_stopped(uint16_t port);

// The program that runs the daemon: LARKSPAN_NODE_PATH as it is (even empty) when set, else "node".
std::string agentd_program();

// Whether LARKSPAN_AGENTD_SHOW_CONSOLE asks for a visible daemon ("1", "on", "yes", "true", trimmed of
// Unicode white space, any ASCII letter case).
bool agentd_console_visible(std::optional<std::string_view> value);

// The daemon script: "larkspan-agentd.mjs" inside the first existing of <exe dir>/resources/cli and
// <exe dir>/cli; else inside "bin" in the parent of `build_dir` (not tested for existence).
// "agentd_script_parent_missing" when that fallback is needed and `build_dir` has no parent.
std::expected<std::filesystem::path, Error> find_agentd_script(const std::optional<std::filesystem::path>& executable,
                                                               const std::filesystem::path& build_dir);

// The same for this program's own executable and the folder fixed when it was built.
std::expected<std::filesystem::path, Error> find_agentd_script();

// Launches `program` with the single argument `script`, detached in its own session, the standard
// streams on /dev/null unless `visible`. Returns once the program was executed (or failed to be):
// "agentd_spawn_failed:<os text>".
std::expected<void, Error> spawn_agentd(const std::string& program, const std::filesystem::path& script, bool visible);

}  // namespace larkspan::agent
