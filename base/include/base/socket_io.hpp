// Socket reads and writes bounded by one deadline for the whole exchange rather than a time-out per call,
// so a peer that drips its bytes cannot stretch the wait. They work on blocking and non-blocking sockets
// alike, and failures come back as the errno that explains them.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace larkspan {

using SocketClock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT) or the deadline passes (ETIMEDOUT).
std::expected<void, int> wait_ready(int fd, short events, SocketClock::time_point deadline);

// Writes all of `bytes` before the deadline (ETIMEDOUT otherwise; EPIPE or ECONNRESET when the peer has
// gone). Never raises SIGPIPE.
std::expected<void, int> write_all(int fd, std::string_view bytes, SocketClock::time_point deadline);

// Reads until the peer closes its side, before the deadline and within `limit` bytes (ETIMEDOUT when the
// deadline passed, EFBIG past the limit). `out` may be null when only the end matters.
std::expected<void, int> read_to_end(int fd, std::string* out, SocketClock::time_point deadline, size_t limit);

}  // namespace larkspan
