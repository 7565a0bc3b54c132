// The paired device: credentials handed to the daemon, pairing through it, and the device name that
// the native side writes into config.json itself.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace larkspan::agent {

struct DeviceCredentials {
  std::string server_url;
  std::string device_id;
  std::string device_token;
  std::optional<std::string> name;
  std::optional<std::string> platform;
  std::optional<std::string> device_family;
  std::optional<std::string> client_version;
};

// The params of "set_device_credentials": the seven values (absent ones null) and autoConnect true.
nlohmann::json device_credentials_params(const DeviceCredentials& credentials);

// Starts the daemon when needed and calls "set_device_credentials"; the daemon's result unchanged.
std::expected<nlohmann::json, Error> send_device_credentials(const DeviceCredentials& credentials);

// Starts the daemon when needed and calls "pair_device" with accessToken, name and serverUrl.
std::expected<nlohmann::json, Error> pair_local_device(const std::string& server_url, const std::string& access_token,
                                                       const std::string& name);

// Calls "clear_device_credentials" without starting the daemon.
std::expected<nlohmann::json, Error> clear_local_device_credentials();

// Stores the trimmed name as device.name in the config file and answers {"name":..,"ok":true}.
// Errors: device_name_required, device_config_invalid, device_not_configured,
// config_dir_create_failed:, config_encode_failed:, config_write_failed:.
std::expected<nlohmann::json, Error> update_local_device_name(const std::filesystem::path& config_path,
                                                              std::string_view name);
std::expected<nlohmann::json, Error> update_local_device_name(std::string_view name);

// Replaces `path` with `text` through a temporary file in the same folder (written, flushed to disk,
// then renamed over it), so a crash leaves the old file or the new one, never a part. The file gets
// mode 0600. The error detail is the system's text.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace larkspan::agent
