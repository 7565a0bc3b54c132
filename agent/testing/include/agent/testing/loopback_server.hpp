// A scriptable HTTP-ish server on 127.0.0.1 for tests and benchmarks of the daemon client: it keeps
// the raw bytes of every request and answers each one as the script says (canned bytes, a delay,
// silence, a close without answer, a reset, or going away altogether). Header-only, so nothing of it
// reaches the program.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace larkspan::agent::testing {

struct Answer {
  enum class Kind {
    kReply,   // write `bytes`, then close
    kClose,   // close without writing anything
    kSilent,  // keep the connection open, write nothing, until the client goes away
    kReset,   // abort the connection (RST)
    kDrip,    // write `bytes` one byte per `delay`, until done or the client goes away
  };
  Kind kind = Kind::kReply;
  std::string bytes;
  std::chrono::milliseconds delay{0};  // waited before acting
  bool stop_listening = false;         // stop accepting connections first (the daemon is gone)
};

inline Answer raw_answer(std::string bytes) {
  Answer answer;
  answer.bytes = std::move(bytes);
  return answer;
}

// A complete HTTP answer with the given status and body.
inline Answer http_answer(std::string_view body, int status = 200) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                    "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return raw_answer(std::move(out));
}

inline Answer silent_answer() {
  Answer answer;
  answer.kind = Answer::Kind::kSilent;
  return answer;
}
inline Answer close_answer() {
  Answer answer;
  answer.kind = Answer::Kind::kClose;
  return answer;
}

// An answer that never ends in time: one byte of `bytes` every `every`.
inline Answer drip_answer(std::string bytes, std::chrono::milliseconds every) {
  Answer answer;
  answer.kind = Answer::Kind::kDrip;
  answer.bytes = std::move(bytes);
  answer.delay = every;
  return answer;
}

inline bool is_health_request(std::string_view request) { return request.starts_with("GET /health "); }
inline bool is_rpc_request(std::string_view request) { return request.starts_with("POST /rpc "); }

class LoopbackServer {
 public:
  using Script = std::function<Answer(const std::string& request)>;

  explicit LoopbackServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
      throw std::runtime_error("loopback server: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    shutdown_fd_ = ::eventfd(0, EFD_CLOEXEC);
    control_fd_ = ::eventfd(0, EFD_CLOEXEC);
    accept_thread_ = std::thread([this] { accept_loop(); });
  }

  // Answers every request with the same answer.
  explicit LoopbackServer(Answer answer) : LoopbackServer([answer](const std::string&) { return answer; }) {}

  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  ~LoopbackServer() {
    signal(shutdown_fd_);
    accept_thread_.join();
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return active_ == 0; });
    }
    ::close(shutdown_fd_);
    ::close(control_fd_);
  }

  uint16_t port() const { return port_; }

  // Stops accepting: later connection attempts are refused.
  void stop_listening() {
    signal(control_fd_);
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !listening_; });
  }

  // The raw bytes of every complete request received so far, in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  size_t count_requests(const std::function<bool(std::string_view)>& match) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& r : requests_) n += match(r) ? 1 : 0;
    return n;
  }

  // Waits until `n` requests have arrived (or `limit` passed); true when they did.
  bool wait_for_requests(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
  }

  // Connections the client closed while the server still held them silent.
  size_t silent_connections_closed_by_client() const { return silent_closed_.load(); }

 private:
  static void signal(int fd) {
    const uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
  }

  bool shutting_down() const {
    pollfd p{shutdown_fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  void accept_loop() {
    for (;;) {
      pollfd fds[3] = {{shutdown_fd_, POLLIN, 0}, {control_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}};
      const nfds_t count = listen_fd_ >= 0 ? 3 : 2;
      if (::poll(fds, count, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents != 0) break;
      if (fds[1].revents != 0) {
        uint64_t value;
        (void)!::read(control_fd_, &value, sizeof value);
        close_listener();
        continue;
      }
      if (count == 3 && (fds[2].revents & POLLIN) != 0) {
        const int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        {
          std::lock_guard lock(mutex_);
          ++active_;
        }
        // Detached so that a long benchmark does not pile up finished threads; the destructor
        // waits for `active_` to reach zero instead of joining.
        std::thread([this, conn] {
          serve(conn);
          std::lock_guard lock(mutex_);
          --active_;
          changed_.notify_all();
        }).detach();
      }
    }
    close_listener();
  }

  void close_listener() {
    std::lock_guard lock(mutex_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    listening_ = false;
    changed_.notify_all();
  }

  // Waits for data on `fd` or the shutdown; false on shutdown or time-out.
  bool wait_readable(int fd, int timeout_ms) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {shutdown_fd_, POLLIN, 0}};
    while (true) {
      const int rc = ::poll(fds, 2, timeout_ms);
      if (rc < 0 && errno == EINTR) continue;
      return rc > 0 && fds[1].revents == 0 && fds[0].revents != 0;
    }
  }

  // Reads the head and as much body as Content-Length announces.
  std::string read_request(int fd) const {
    std::string data;
    char buffer[8192];
    size_t wanted = std::string::npos;
    while (data.size() < wanted) {
      if (!wait_readable(fd, 10'000)) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      data.append(buffer, static_cast<size_t>(n));
      if (wanted == std::string::npos) {
        const auto end = data.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        size_t length = 0;
        const auto header = data.find("\r\nContent-Length: ");
        if (header != std::string::npos && header < end) {
          length = std::strtoul(data.c_str() + header + 18, nullptr, 10);
        }
        wanted = end + 4 + length;
      }
    }
    return data;
  }

  void serve(int fd) {
    std::string request = read_request(fd);
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      changed_.notify_all();
    }
    const Answer answer = script_(request);
    if (answer.stop_listening) stop_listening();
    if (answer.delay.count() > 0 && answer.kind != Answer::Kind::kDrip) {
      wait_readable(shutdown_fd_, static_cast<int>(answer.delay.count()));
    }
    switch (answer.kind) {
      case Answer::Kind::kDrip:
        for (char byte : answer.bytes) {
          if (::send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
          // Ends early when the client closes (readable at end of file) or the server shuts down.
          if (wait_readable(fd, static_cast<int>(answer.delay.count()))) break;
        }
        break;
      case Answer::Kind::kReply: {
        std::string_view rest = answer.bytes;
        while (!rest.empty()) {
          const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
          if (n <= 0) break;
          rest.remove_prefix(static_cast<size_t>(n));
        }
        break;
      }
      case Answer::Kind::kClose: break;
      case Answer::Kind::kSilent: {
        char byte;
        while (wait_readable(fd, -1)) {
          const ssize_t n = ::recv(fd, &byte, 1, 0);
          if (n <= 0) {
            ++silent_closed_;
            break;
          }
        }
        break;
      }
      case Answer::Kind::kReset: {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
      }
    }
    ::close(fd);
  }

  Script script_;
  int listen_fd_ = -1;
  int shutdown_fd_ = -1;
  int control_fd_ = -1;
  uint16_t port_ = 0;
  bool listening_ = true;
  std::atomic<size_t> silent_closed_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> requests_;
  size_t active_ = 0;
  std::thread accept_thread_;
};

}  // namespace larkspan::agent::testing
