// One running instance per user: a lock file decides who runs; a later launch hands its arguments and
// working directory to the running instance over a Unix socket beside the lock, then ends.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/plugin.hpp"
#include "appshell/runtime.hpp"

namespace appshell {

struct Launch {
  std::vector<std::string> args;  // the program's path first
  std::string cwd;
};

// A launch with these arguments (as main received them) from this process's working directory.
Launch launch_of(std::vector<std::string> args);

struct InstancePaths {
  std::filesystem::path dir;  // a 0700 folder of ours
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// $XDG_RUNTIME_DIR/<name>; /tmp/<name>-<uid> when that is unset, not absolute, or too long for a
// socket address.
InstancePaths instance_paths(const std::string& name);
InstancePaths instance_paths_in(const std::filesystem::path& dir);

// The running instance: holds the lock and listens for later launches until destroyed.
class InstanceGuard {
 public:
  InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Accepts later launches on a thread of its own and runs `on_launch` for each on the main thread
  // (runtime.post_to_main), one at a time in arrival order. Call once; `runtime` must outlive the guard.
  void listen(Runtime& runtime, std::function<void(Launch)> on_launch);

 private:
  void serve(Runtime& runtime, const std::function<void(Launch)>& on_launch);

  int m_lock_fd;
  int m_listen_fd;
  int m_wake[2] = {-1, -1};
  std::filesystem::path m_socket;
  std::thread m_thread;
};

// This launch was given to the running instance, which confirmed it.
struct HandedOff {};

struct ClaimOptions {
  // How long a later launch keeps trying to reach a running instance that is still starting or ending.
  int connect_attempts = 50;
  std::chrono::milliseconds retry_delay{100};
  // How long one hand-off may take in all: sending the launch and hearing it confirmed.
  std::chrono::milliseconds hand_off_deadline{5000};
};

using Claim = std::variant<std::unique_ptr<InstanceGuard>, HandedOff>;

// Becomes the running instance, or hands `self` to the running one. An error says why neither worked.
std::expected<Claim, std::string> claim_single_instance(const InstancePaths& paths, const Launch& self,
                                                        ClaimOptions options = {});

// For start-up: the guard when this process is the running instance; otherwise the process ends,
// with code 0 after a confirmed hand-off and with the reason on standard error and code 1 when the
// hand-off failed.
std::unique_ptr<InstanceGuard> ensure_single_instance(const InstancePaths& paths, const Launch& self,
                                                      ClaimOptions options = {});

// The "single-instance" plugin. Its build step claims the instance for this launch (`self`): a later
// launch is handed to the running instance and the process ends there (see ensure_single_instance);
// the running instance calls `on_launch` on the main thread for each later launch. The guard is kept in
// the application's managed state, so it stops listening before the runtime goes away.
Plugin single_instance_plugin(std::function<void(App&, Launch)> on_launch, InstancePaths paths, Launch self);

}  // namespace appshell
