/*
 * Sends or reads whole byte streams on a socket under an absolute deadline. Both loops try the
 * non-blocking call first and turn to wait_ready only when the socket would block, so the deadline
 * counts only while waiting. Failures come back as errno values.
 */
#include "base/socket_io.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace larkspan {
namespace {

// Milliseconds left until `deadline` for poll(), at least 0.
int remaining_ms(SocketClock::time_point deadline) {
  // Rounds up, so 0.3 ms left waits 1 ms instead of polling with 0; the cap below keeps the count
  // within int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SocketClock::now()).count();
  if (left <= 0) return 0;
  return left > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left);
}

}  // namespace

std::expected<void, int> wait_ready(int fd, short events, SocketClock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int n = ::poll(&entry, 1, remaining_ms(deadline));
    if (n > 0) return {};
    if (n == 0) return std::unexpected(ETIMEDOUT);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> write_all(int fd, std::string_view bytes, SocketClock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
      if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return std::unexpected(ready.error());
      continue;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::expected<void, int> read_to_end(int fd, std::string* out, SocketClock::time_point deadline, size_t limit) {
  char buffer[16384];
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
      if (auto ready = wait_ready(fd, POLLIN, deadline); !ready) return std::unexpected(ready.error());
      continue;
    }
    total += static_cast<size_t>(n);
    // Exactly `limit` bytes still pass. The chunk that crosses it is not appended, but earlier
    // ones stay in `out`.
    if (total > limit) return std::unexpected(EFBIG);
    if (out != nullptr) out->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace larkspan
