// The agent home folder shared with the local agent daemon, and the daemon's runtime record.
// Nothing here is cached: every call reads the environment and the files again, so a daemon that
// rewrites "runtime.json" is followed at the next call.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace larkspan::agent {

inline constexpr std::string_view kRuntimeFileName = "runtime.json";
inline constexpr std::string_view kConfigFileName = "config.json";
inline constexpr std::string_view kMcpFileName = "mcp.json";
inline constexpr std::string_view kSkillsDirName = "skills";
inline constexpr std::string_view kRuntimesDirName = "runtimes";
inline constexpr std::string_view kVenvsDirName = "venvs";

// Port used when neither "runtime.json" nor "config.json" names one.
inline constexpr uint16_t kDefaultAgentdPort = 43110;

// LARKSPAN_HOME (trimmed of Unicode white space, as is) when it is set and not blank; else HOME, else USERPROFILE, else
// ".", joined with ".larkspan". A variable that is not valid UTF-8 counts as not set. Never fails.
std::filesystem::path agent_home_dir();

// The agent home joined with "config.json"; the file need not exist.
std::filesystem::path agent_config_path();

struct RuntimeMeta {
  uint16_t port = 0;
  std::string token;
  std::optional<uint32_t> pid;

  friend bool operator==(const RuntimeMeta&, const RuntimeMeta&) = default;
};

// Reads a RuntimeMeta from the text of "runtime.json" (an object, or an array [port, token, pid]);
// nullopt when the text is unusable (bad JSON, a known member twice, missing or out-of-range values,
// anything after the value).
std::optional<RuntimeMeta> parse_runtime_meta(std::string_view text);

// Port and token from the text of "config.json" (daemon.port, daemon.authToken), with the defaults.
RuntimeMeta runtime_meta_from_config(std::string_view config_text);

// The runtime record from the agent home's "runtime.json", or else from "config.json" and the
// defaults. Never fails.
RuntimeMeta load_runtime_meta();
RuntimeMeta load_runtime_meta(const std::filesystem::path& home);

// The written form: {"port":..,"token":..,"pid":..|null}, members in this order.
std::string write_runtime_meta(const RuntimeMeta& meta);

// The lock file beside config.json ("config.json.lock"). The program and the daemon both rewrite
// config.json; each read-change-write happens while holding an exclusive flock on this file, so
// neither undoes a change the other has acknowledged.
inline constexpr std::string_view kConfigLockFileName = "config.json.lock";
inline constexpr std::chrono::milliseconds kConfigLockWait{10'000};

// Holds the config lock until destroyed.
class ConfigLock {
 public:
  explicit ConfigLock(int fd) : fd_(fd) {}
  ConfigLock(ConfigLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ConfigLock& operator=(ConfigLock&&) = delete;
  ConfigLock(const ConfigLock&) = delete;
  ~ConfigLock();

 private:
  int fd_;
};

// Takes the lock beside `config_path`, waiting at most `wait`; the reason when it cannot.
std::expected<ConfigLock, std::string> lock_config(const std::filesystem::path& config_path,
                                                   std::chrono::milliseconds wait = kConfigLockWait);

// Removes temporary files of config.json (".config.json.*.tmp") that a writer killed mid-write left
// behind; they may hold the device token. Only when the lock is free at once: a writer holding it
// may be writing one of them right now.
void remove_leftover_config_temps(const std::filesystem::path& home);

// Reads a whole file as text; a failure (missing, no access) gives the empty text.
std::string read_text_file(const std::filesystem::path& path);

}  // namespace larkspan::agent
