// The local agent status: assembled from the agent home, or the daemon's own answer when it runs.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/records.hpp"
#include "base/error.hpp"

namespace larkspan::agent {

inline constexpr std::string_view kLocalPlatform = "linux";

// The capability profile and packs chosen in config.json, with the profile's default packs.
struct CapabilityChoice {
  std::string profile;
  std::vector<std::string> packs;
};
CapabilityChoice resolve_capabilities(const Json& config);

// The recommended skills of the known packs, in pack order, each once.
std::vector<std::string> recommended_skills(const std::vector<std::string>& packs);

// The device summary of config.json's "device" (the token only decides `configured`).
LocalAgentDevice local_device_summary(const Json& config);

// When `key` is absent or null in `object`, sets it to `value`.
void fill_missing_bool_field(Json& object, std::string_view key, bool value);
// When `key` is absent, null, or a string of white space only, sets it to `value`.
void fill_blank_string_field(Json& object, std::string_view key, std::string_view value);

// The status as the agent home files give it, with the daemon reported as not running.
LocalAgentStatus build_local_status(const std::filesystem::path& home);

// The local status when the daemon does not answer its health probe; else the daemon's
// "get_status" result (a daemon without the device fingerprint members is restarted and asked once
// more), its device completed from config.json. Never starts a daemon that is down.
std::expected<LocalAgentStatus, Error> build_local_agent_status();

}  // namespace larkspan::agent
