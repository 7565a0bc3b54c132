/*
 * Hands device credentials, pairing and clearing to the agent daemon, and renames the device by
 * editing config.json directly. The daemon calls go through call_agentd_rpc; sending and pairing
 * first make sure a daemon runs, clearing does not. The rename takes the config lock, checks and
 * changes the JSON in memory, then swaps the file through write_file_atomically, so a reader finds
 * either the old text or the new. That function takes no lock itself: a caller that reads and
 * rewrites must already hold it.
 */
#include "agent/device.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "agent/home.hpp"
#include "agent/lifecycle.hpp"
#include "agent/rpc_client.hpp"
#include "agent/skills.hpp"
#include "base/json_decode.hpp"

namespace larkspan::agent {
namespace {

using Json = nlohmann::json;

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// A number, a null or an empty string counts as not filled: "deviceId": 5 leaves the device
// unconfigured.
bool filled_text(const Json& device, const char* key) {
  const auto it = device.find(key);
  return it != device.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Writes all of `text`, retrying short writes and interruptions.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Json device_credentials_params(const DeviceCredentials& c) {
  return Json{{"serverUrl", c.server_url},
              {"deviceId", c.device_id},
              {"deviceToken", c.device_token},
              {"name", optional_text(c.name)},
              {"platform", optional_text(c.platform)},
              {"deviceFamily", optional_text(c.device_family)},
              {"clientVersion", optional_text(c.client_version)},
              {"autoConnect", true}};
}

std::expected<Json, Error> send_device_credentials(const DeviceCredentials& credentials) {
  if (auto started = ensure_agentd_running(); !started) return std::unexpected(started.error());
  // The AgentdError is cut down to its Error part on return, so the caller gets the wire text but
  // not the AgentdFailure.
  return call_agentd_rpc("set_device_credentials", device_credentials_params(credentials), kAgentdReadTimeoutSecs);
}

std::expected<Json, Error> pair_local_device(const std::string& server_url, const std::string& access_token,
                                             const std::string& name) {
  if (auto started = ensure_agentd_running(); !started) return std::unexpected(started.error());
  const Json params{{"serverUrl", server_url}, {"accessToken", access_token}, {"name", name}};
  return call_agentd_rpc("pair_device", params, kAgentdReadTimeoutSecs);
}

std::expected<Json, Error> clear_local_device_credentials() {
  // With no daemon up this fails with agentd_connect_failed instead of starting one.
  return call_agentd_rpc("clear_device_credentials", Json::object(), kAgentdReadTimeoutSecs);
}

std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path, std::string_view text) {
  static std::atomic<unsigned> counter{0};
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
  // The pid separates processes and the counter separates threads: ".config.json.1234.0.tmp", a
  // shape remove_leftover_config_temps recognises.
  const auto temp = path.parent_path() / ("." + path.filename().string() + "." + std::to_string(::getpid()) + "." +
                                          std::to_string(counter.fetch_add(1)) + ".tmp");
  // The rename carries this 0600 mode over to the target, whatever mode the old file had.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // The data is flushed before the rename; otherwise a crash could leave the final name on a file
  // whose contents never reached the disk.
  const bool written = write_all(fd, text) && ::fsync(fd) == 0;
  // Saved at once, since close and unlink may overwrite errno.
  const int write_errno = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(write_errno));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int rename_errno = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error_text(rename_errno));
  }
  // The rename itself reaches the disk with the folder.
  const int dir =
      ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<Json, Error> update_local_device_name(const std::filesystem::path& config_path, std::string_view name) {
  // Checked before lock_config, which creates the folder and the lock file: a blank name leaves no
  // trace on disk.
  const std::string trimmed(trim_unicode(name));
  if (trimmed.empty()) return std::unexpected(make_error("device_name_required"));

  // Held from the read to the rename, so a change the daemon makes meanwhile is not undone.
  auto lock = lock_config(config_path);
  if (!lock) return std::unexpected(make_error("config_write_failed", lock.error()));
  auto parsed = json::parse_json(read_text_file(config_path));
  // A missing or unparsable file becomes an empty object, which then fails the credential check
  // below, so such a file is never overwritten.
  Json config = parsed && parsed->is_object() ? std::move(*parsed) : Json::object();
  // Only a missing "device" stands for an empty one; a present one of any other kind, null included,
  // is not ours to replace.
  if (!config.contains("device")) config["device"] = Json::object();
  Json& device = config["device"];
  if (!device.is_object()) return std::unexpected(make_error("device_config_invalid"));
  if (!filled_text(device, "serverUrl") || !filled_text(device, "deviceId") || !filled_text(device, "deviceToken")) {
    return std::unexpected(make_error("device_not_configured"));
  }
  // `device` refers into `config`, so this changes the document that is dumped; its other members
  // are written back with it.
  device["name"] = trimmed;

  std::error_code ec;
  const auto folder = config_path.parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(make_error("config_dir_create_failed", os_error_text(ec.value())));

  std::string text;
  try {
    // The strict handler throws on a string that is not UTF-8, such as a badly encoded name, while
    // the file is still untouched.
    text = config.dump(2, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception& e) {
    return std::unexpected(make_error("config_encode_failed", e.what()));
  }
  if (auto written = write_file_atomically(config_path, text); !written) {
    return std::unexpected(make_error("config_write_failed", written.error()));
  }
  return Json{{"name", trimmed}, {"ok", true}};
}

std::expected<Json, Error> update_local_device_name(std::string_view name) {
  return update_local_device_name(agent_config_path(), name);
}

}  // namespace larkspan::agent
