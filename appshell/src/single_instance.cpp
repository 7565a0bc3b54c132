#include "appshell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_limits.hpp"
#include "base/socket_io.hpp"

namespace appshell {
namespace {

using Json = nlohmann::json;
using larkspan::read_to_end;
using larkspan::SocketClock;
using larkspan::write_all;

constexpr size_t kMaxPayload = 1 << 20;
// How long the running instance gives one later launch to send its arguments, and how many it
// receives at the same time.
constexpr std::chrono::milliseconds kLaunchDeadline{1000};
constexpr size_t kMaxPendingLaunches = 32;
constexpr std::string_view kAck = "ok\n";

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// Closes a descriptor when it goes out of scope unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : m_fd(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      if (m_fd >= 0) ::close(m_fd);
      m_fd = other.release();
    }
    return *this;
  }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

bool fits_socket_address(const std::filesystem::path& path) {
  return path.native().size() < sizeof(sockaddr_un{}.sun_path);
}

sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

// Creates the folder with mode 0700, or checks that an existing one is a real folder of ours and
// closes it to others.
std::expected<void, std::string> prepare_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(errno_text("cannot create " + dir.string()));
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(errno_text("cannot inspect " + dir.string()));
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    return std::unexpected(dir.string() + " is not a folder owned by this user");
  }
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(errno_text("cannot restrict " + dir.string()));
  }
  return {};
}

bool try_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// The running instance's side: becomes it by binding a fresh socket while holding the lock.
std::expected<Claim, std::string> become_primary(Fd& lock, const InstancePaths& paths) {
  // Holding the lock, any socket file left here belongs to an instance that is gone.
  if (::unlink(paths.socket.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(errno_text("cannot remove the stale socket " + paths.socket.string()));
  }
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) return std::unexpected(errno_text("cannot create a socket"));
  sockaddr_un address = socket_address(paths.socket);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return std::unexpected(errno_text("cannot bind " + paths.socket.string()));
  }
  ::chmod(paths.socket.c_str(), 0600);
  if (::listen(listener.get(), 16) != 0)
    return std::unexpected(errno_text("cannot listen on " + paths.socket.string()));
  return Claim(std::make_unique<InstanceGuard>(lock.release(), listener.release(), paths.socket));
}

// One attempt to give `self` to the running instance. Connection errors are kept apart from a
// refused or broken hand-off: only the former are worth retrying.
enum class Attempt { Done, Unreachable, Failed };

Attempt hand_off(const InstancePaths& paths, const std::string& payload, std::chrono::milliseconds within,
                 std::string& reason) {
  Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (client.get() < 0) {
    reason = errno_text("cannot create a socket");
    return Attempt::Failed;
  }
  sockaddr_un address = socket_address(paths.socket);
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    reason = errno_text("cannot reach the running instance at " + paths.socket.string());
    return Attempt::Unreachable;
  }
  const auto deadline = SocketClock::now() + within;
  const auto sent = write_all(client.get(), payload, deadline);
  // An instance that hangs up before taking the whole launch has not confirmed it, however early it
  // hung up.
  const bool peer_gone = !sent && (sent.error() == EPIPE || sent.error() == ECONNRESET);
  if (!peer_gone && (!sent || ::shutdown(client.get(), SHUT_WR) != 0)) {
    if (!sent) errno = sent.error();
    reason = errno_text("cannot send the launch to the running instance");
    return Attempt::Failed;
  }
  std::string reply;
  if (peer_gone || !read_to_end(client.get(), &reply, deadline, 64) || reply != kAck) {
    reason = "the running instance did not confirm the launch";
    return Attempt::Failed;
  }
  return Attempt::Done;
}

std::string encode_launch(const Launch& launch) {
  Json payload{{"args", launch.args}, {"cwd", launch.cwd}};
  // Arguments are bytes from the system; bytes that are not UTF-8 are replaced rather than refused.
  return payload.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Launch> decode_launch(const std::string& text) {
  auto parsed = parse_json_within(text, {kMaxPayload});
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& payload = *parsed;
  auto args = payload.find("args");
  auto cwd = payload.find("cwd");
  if (args == payload.end() || !args->is_array() || cwd == payload.end() || !cwd->is_string()) return std::nullopt;
  Launch launch;
  for (const auto& arg : *args) {
    if (!arg.is_string()) return std::nullopt;
    launch.args.push_back(arg.get<std::string>());
  }
  launch.cwd = cwd->get<std::string>();
  return launch;
}

}  // namespace

Launch launch_of(std::vector<std::string> args) {
  Launch launch;
  launch.args = std::move(args);
  std::error_code error;
  launch.cwd = std::filesystem::current_path(error).string();
  return launch;
}

InstancePaths instance_paths_in(const std::filesystem::path& dir) {
  return {dir, dir / "instance.lock", dir / "instance.sock"};
}

InstancePaths instance_paths(const std::string& name) {
  if (const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR"); runtime_dir && runtime_dir[0] == '/') {
    InstancePaths paths = instance_paths_in(std::filesystem::path(runtime_dir) / name);
    if (fits_socket_address(paths.socket)) return paths;
  }
  return instance_paths_in(std::filesystem::path("/tmp") / (name + "-" + std::to_string(::geteuid())));
}

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket)
    : m_lock_fd(lock_fd), m_listen_fd(listen_fd), m_socket(std::move(socket)) {}

InstanceGuard::~InstanceGuard() {
  if (m_thread.joinable()) {
    char byte = 0;
    (void)!::write(m_wake[1], &byte, 1);
    m_thread.join();
  }
  for (int fd : m_wake) {
    if (fd >= 0) ::close(fd);
  }
  ::close(m_listen_fd);
  // Still holding the lock: the socket is ours to remove.
  ::unlink(m_socket.c_str());
  ::close(m_lock_fd);
}

void InstanceGuard::listen(Runtime& runtime, std::function<void(Launch)> on_launch) {
  if (m_thread.joinable() || ::pipe2(m_wake, O_CLOEXEC) != 0) return;
  m_thread = std::thread([this, &runtime, on_launch = std::move(on_launch)] { serve(runtime, on_launch); });
}

namespace {

// A later launch being received by the running instance.
struct PendingLaunch {
  Fd fd;
  std::chrono::steady_clock::time_point deadline;
  std::string data;
};

}  // namespace

void InstanceGuard::serve(Runtime& runtime, const std::function<void(Launch)>& on_launch) {
  // Every connection is served side by side with its own total deadline, so a client that stalls
  // or drips its bytes holds up neither the next launch nor the instance.
  std::vector<std::unique_ptr<PendingLaunch>> pending;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(pending, [now](const auto& p) { return p->deadline <= now; });
    std::vector<pollfd> fds{{m_listen_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    int timeout = -1;
    for (const auto& p : pending) {
      fds.push_back({p->fd.get(), POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p->deadline - now).count();
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    // The connections first: accepting may drop the oldest of them and shift the list.
    for (size_t i = pending.size(); i-- > 0;) {
      if (fds[i + 2].revents == 0) continue;
      PendingLaunch& p = *pending[i];
      char buffer[4096];
      const ssize_t n = ::recv(p.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n > 0) {
        p.data.append(buffer, static_cast<size_t>(n));
        if (p.data.size() <= kMaxPayload) continue;
      }
      if (n == 0) {
        if (auto launch = decode_launch(p.data)) {
          runtime.post_to_main([on_launch, launch = std::move(*launch)]() mutable { on_launch(std::move(launch)); });
          // Three bytes into an empty socket buffer: never blocks.
          (void)::send(p.fd.get(), kAck.data(), kAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if ((fds[0].revents & POLLIN) == 0) continue;
    Fd peer(::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.get() < 0) continue;
    // Only this user's own launches may drive the running instance.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || credentials.uid != ::geteuid()) {
      continue;
    }
    // A full table gives way to the newcomer: the oldest connection is the likeliest to be stuck.
    if (pending.size() >= kMaxPendingLaunches) pending.erase(pending.begin());
    auto launch = std::make_unique<PendingLaunch>();
    launch->fd = std::move(peer);
    launch->deadline = std::chrono::steady_clock::now() + kLaunchDeadline;
    pending.push_back(std::move(launch));
  }
}

std::expected<Claim, std::string> claim_single_instance(const InstancePaths& paths, const Launch& self,
                                                        ClaimOptions options) {
  if (!fits_socket_address(paths.socket)) return std::unexpected("socket path too long: " + paths.socket.string());
  if (auto ready = prepare_dir(paths.dir); !ready) return std::unexpected(ready.error());
  Fd lock(::open(paths.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(errno_text("cannot open " + paths.lock.string()));

  const std::string payload = encode_launch(self);
  std::string reason;
  for (int attempt = 0; attempt < std::max(options.connect_attempts, 1); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(options.retry_delay);
    // The lock is tried again each round: a running instance that was ending may be gone now.
    if (try_lock(lock.get())) return become_primary(lock, paths);
    if (errno != EWOULDBLOCK) return std::unexpected(errno_text("cannot lock " + paths.lock.string()));
    switch (hand_off(paths, payload, options.hand_off_deadline, reason)) {
      case Attempt::Done: return Claim(HandedOff{});
      case Attempt::Failed: return std::unexpected(reason);
      case Attempt::Unreachable: break;  // starting up (not listening yet) or shutting down
    }
  }
  return std::unexpected(reason);
}

std::unique_ptr<InstanceGuard> ensure_single_instance(const InstancePaths& paths, const Launch& self,
                                                      ClaimOptions options) {
  auto claim = claim_single_instance(paths, self, options);
  if (!claim) {
    std::fprintf(stderr, "larkspan: single-instance check failed: %s\n", claim.error().c_str());
    std::exit(1);
  }
  if (std::holds_alternative<HandedOff>(*claim)) std::exit(0);
  return std::move(std::get<std::unique_ptr<InstanceGuard>>(*claim));
}

namespace {

// The running instance's guard as managed state: destroyed with the application's state.
struct RunningInstance {
  std::unique_ptr<InstanceGuard> guard;
};

}  // namespace

Plugin single_instance_plugin(std::function<void(App&, Launch)> on_launch, InstancePaths paths, Launch self) {
  auto init = [on_launch = std::move(on_launch), paths = std::move(paths),
               self = std::move(self)](App& app) -> std::expected<void, std::string> {
    auto guard = ensure_single_instance(paths, self);
    guard->listen(app.runtime(), [&app, on_launch](Launch launch) { on_launch(app, std::move(launch)); });
    app.state().manage(std::make_shared<RunningInstance>(RunningInstance{std::move(guard)}));
    return {};
  };
  return Plugin{"single-instance", nullptr, std::move(init)};
}

}  // namespace appshell
