#include "agent/rpc_client.hpp"

#include <arpa/inet.h>
#include <poll.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <utility>

#include "agent/listener.hpp"
#include "base/json_limits.hpp"
#include "base/socket_io.hpp"

namespace larkspan::agent {
namespace {

// Owns one socket; closed on every path.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

using Clock = SocketClock;

// A connected, non-blocking socket to 127.0.0.1:port, or the errno of the failure.
std::expected<int, int> connect_loopback(uint16_t port, Clock::time_point deadline) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(errno);
  Socket owned(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(errno);
    if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return std::unexpected(ready.error());
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return std::unexpected(errno);
    if (error != 0) return std::unexpected(error);
  }
  return owned.release();
}

// A failed exchange: what happened, in words for the two limits of our own, and what it says of the daemon.
AgentdError exchange_failed(std::string code, int error_number, std::chrono::milliseconds budget) {
  if (error_number == ETIMEDOUT) {
    return agentd_error(
        AgentdFailure::Deadline, std::move(code),
        "no complete answer within " + std::to_string(budget.count()) + " ms (the call's deadline passed)");
  }
  if (error_number == EFBIG) {
    return agentd_error(AgentdFailure::TooLarge, std::move(code),
                        "the answer is larger than " + std::to_string(kAgentdMaxAnswerBytes) + " bytes");
  }
  return agentd_error(AgentdFailure::Gone, std::move(code), os_error_text(error_number));
}

// The calls under way, by the daemon they went to, so that a replacement of that daemon can end them;
// and the daemons replaced lately, so a call that read the old record just before is not sent.
struct InFlightCall {
  int fd;
  uint16_t port;
  std::optional<uint32_t> pid;
  bool abandoned = false;
};

struct InFlightCalls {
  std::mutex mutex;
  std::list<InFlightCall> calls;
  std::deque<std::pair<uint16_t, uint32_t>> replaced;
  bool ended = false;  // the program quits: no call is sent any more
  std::condition_variable ending;
};

// A few are enough: a daemon is replaced once every several seconds at most.
constexpr size_t kReplacedRemembered = 16;

InFlightCalls& in_flight() {
  static InFlightCalls calls;
  return calls;
}

bool same_daemon(uint16_t port, const std::optional<uint32_t>& pid, const RuntimeMeta& daemon) {
  return port == daemon.port && pid == daemon.pid;
}

// Registers a call's socket for as long as it lives; leaves before the socket is closed, so a
// replacement never shuts down a descriptor number that was handed out again.
class InFlightRegistration {
 public:
  InFlightRegistration(int fd, const RuntimeMeta& meta) {
    auto& registry = in_flight();
    std::lock_guard lock(registry.mutex);
    const bool replaced =
        registry.ended ||
        (meta.pid && std::ranges::find(registry.replaced, std::pair{meta.port, *meta.pid}) != registry.replaced.end());
    entry_ = registry.calls.insert(registry.calls.end(), InFlightCall{fd, meta.port, meta.pid, replaced});
  }
  InFlightRegistration(const InFlightRegistration&) = delete;
  InFlightRegistration& operator=(const InFlightRegistration&) = delete;
  ~InFlightRegistration() {
    auto& registry = in_flight();
    std::lock_guard lock(registry.mutex);
    registry.calls.erase(entry_);
  }
  bool abandoned() const {
    std::lock_guard lock(in_flight().mutex);
    return entry_->abandoned;
  }

 private:
  std::list<InFlightCall>::iterator entry_;
};

AgentdError replaced_error() {
  return agentd_error(AgentdFailure::Gone, "agentd_request_read_failed", std::string(kAgentdReplacedDetail));
}
AgentdError unsent_error() {
  return agentd_error(AgentdFailure::Unsent, "agentd_request_write_failed", std::string(kAgentdReplacedUnsentDetail));
}

}  // namespace

AgentdError agentd_error(AgentdFailure failure, std::string code) {
  AgentdError error;
  error.code = std::move(code);
  error.failure = failure;
  return error;
}

AgentdError agentd_error(AgentdFailure failure, std::string code, std::string detail) {
  AgentdError error = agentd_error(failure, std::move(code));
  error.detail = std::move(detail);
  return error;
}

void abandon_agentd_calls(const RuntimeMeta& daemon) {
  auto& registry = in_flight();
  std::lock_guard lock(registry.mutex);
  if (daemon.pid) {
    registry.replaced.emplace_back(daemon.port, *daemon.pid);
    if (registry.replaced.size() > kReplacedRemembered) registry.replaced.pop_front();
  }
  for (auto& call : registry.calls) {
    if (call.abandoned || !same_daemon(call.port, call.pid, daemon)) continue;
    call.abandoned = true;
    // Wakes the thread blocked on this socket: its poll sees the end at once.
    ::shutdown(call.fd, SHUT_RDWR);
  }
}

void readmit_agentd(const RuntimeMeta& daemon) {
  if (!daemon.pid) return;
  auto& registry = in_flight();
  std::lock_guard lock(registry.mutex);
  std::erase(registry.replaced, std::pair{daemon.port, *daemon.pid});
}

void end_agentd_calls() {
  auto& registry = in_flight();
  {
    std::lock_guard lock(registry.mutex);
    registry.ended = true;
    for (auto& call : registry.calls) {
      if (std::exchange(call.abandoned, true)) continue;
      ::shutdown(call.fd, SHUT_RDWR);
    }
  }
  registry.ending.notify_all();
}

bool pause_unless_agentd_ended(std::chrono::milliseconds pause) {
  auto& registry = in_flight();
  std::unique_lock lock(registry.mutex);
  return !registry.ending.wait_for(lock, pause, [&] { return registry.ended; });
}

bool unsent_agentd_call(const AgentdError& error) { return error.failure == AgentdFailure::Unsent; }

// A daemon that ran out of the call's time is slow, not lost (and the time is spent anyway); one whose
// answer was too large answered.
bool lost_agentd(const AgentdError& error) {
  return error.failure == AgentdFailure::Gone || error.failure == AgentdFailure::Unsent;
}

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

bool probe_agentd_health(uint16_t port, std::optional<uint32_t> pid) {
  if (port == 0 || !check_agentd_listener(port, pid)) return false;
  const auto deadline = Clock::now() + kAgentdProbeTimeout;
  const auto fd = connect_loopback(port, deadline);
  if (!fd) return false;
  Socket socket(*fd);
  if (!write_all(socket.fd(), kAgentdHealthRequest, deadline)) return false;
  return read_to_end(socket.fd(), nullptr, deadline, kAgentdMaxAnswerBytes).has_value();
}

bool probe_agentd_health(uint16_t port) { return probe_agentd_health(port, std::nullopt); }

bool probe_agentd_health(const RuntimeMeta& meta) { return probe_agentd_health(meta.port, meta.pid); }

std::expected<std::string, Error> build_agentd_rpc_request(std::string_view token, std::string_view method,
                                                           const Json& params) {
  // nlohmann's object type is an ordered std::map, so every object comes out with sorted keys.
  Json request = Json::object();
  request["method"] = std::string(method);
  request["params"] = params;
  std::string body;
  try {
    body = request.dump();
  } catch (const Json::exception& ex) {
    // The encoder reports a string that is not UTF-8 only by throwing; this is its one message.
    return std::unexpected(make_error("agentd_request_encode_failed", appshell::json_error_message(ex)));
  }
  std::string head =
      "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nX-Larkspan-Token: ";
  head.append(token);
  head += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return head + body;
}

std::expected<Json, AgentdError> take_agentd_result(std::optional<Json> result) {
  if (!result) return std::unexpected(agentd_error(AgentdFailure::NoResult, "agentd_missing_result"));
  return std::move(*result);
}

std::expected<Json, AgentdError> parse_agentd_rpc_answer(std::string_view answer) {
  // The daemon closes the connection once its answer is out: an answer cut short (no head, a body that is
  // not whole JSON) is a daemon that went away mid-answer.
  const auto blank = answer.find("\r\n\r\n");
  if (answer.size() < 4 || blank == std::string_view::npos) {
    return std::unexpected(agentd_error(AgentdFailure::Gone, "agentd_invalid_http_response"));
  }
  const std::string_view body = answer.substr(blank + 4);
  auto parsed = appshell::parse_json_within(body, {kAgentdMaxAnswerBytes});
  if (!parsed) {
    return std::unexpected(agentd_error(AgentdFailure::Gone, "agentd_invalid_json_response", parsed.error()));
  }
  Json reply = std::move(*parsed);
  if (reply.is_object()) {
    if (const auto ok = reply.find("ok"); ok != reply.end() && ok->is_boolean() && !ok->get<bool>()) {
      const auto error = reply.find("error");
      if (error != reply.end() && error->is_string()) {
        std::string text = error->get<std::string>();
        // A daemon that handed the call's process over to the one that replaced it says so before it
        // leaves: the one that follows has the answer.
        const auto failure = text.starts_with(kAgentdReplacedAnswer) ? AgentdFailure::Gone : AgentdFailure::Answer;
        return std::unexpected(agentd_error(failure, std::move(text)));
      }
      return std::unexpected(agentd_error(AgentdFailure::Answer, "agentd_rpc_failed"));
    }
    if (const auto result = reply.find("result"); result != reply.end()) {
      return take_agentd_result(std::move(*result));
    }
  }
  return take_agentd_result(std::nullopt);
}

namespace {

std::expected<Json, AgentdError> call_until(const RuntimeMeta& meta, std::string_view method, const Json& params,
                                            unsigned read_timeout_secs, Clock::time_point deadline) {
  const std::chrono::milliseconds budget = std::chrono::seconds(read_timeout_secs);
  // Nothing, the token included, goes to a listener that is not this user's daemon: to the caller it
  // is as if no daemon were running.
  if (auto ours = check_agentd_listener(meta.port, meta.pid); !ours) {
    return std::unexpected(agentd_error(AgentdFailure::Gone, "agentd_connect_failed", ours.error()));
  }
  auto request = build_agentd_rpc_request(meta.token, method, params);
  if (!request) {
    Error& error = request.error();
    AgentdError failed = agentd_error(AgentdFailure::Answer, std::move(error.code));
    failed.detail = std::move(error.detail);
    return std::unexpected(std::move(failed));
  }
  const auto fd = connect_loopback(meta.port, deadline);
  if (!fd) return std::unexpected(exchange_failed("agentd_connect_failed", fd.error(), budget));
  Socket socket(*fd);
  // Declared after the socket, so it leaves the registry before the socket is closed.
  const InFlightRegistration registration(socket.fd(), meta);
  if (registration.abandoned()) return std::unexpected(unsent_error());
  if (const auto written = write_all(socket.fd(), *request, deadline); !written) {
    if (registration.abandoned()) return std::unexpected(replaced_error());
    return std::unexpected(exchange_failed("agentd_request_write_failed", written.error(), budget));
  }
  std::string answer;
  const auto read = read_to_end(socket.fd(), &answer, deadline, kAgentdMaxAnswerBytes);
  // A replacement's shutdown reads as an early end of the answer: it is told as what it was.
  if (registration.abandoned()) return std::unexpected(replaced_error());
  if (!read) return std::unexpected(exchange_failed("agentd_request_read_failed", read.error(), budget));
  return parse_agentd_rpc_answer(answer);
}

}  // namespace

std::expected<Json, AgentdError> call_agentd_rpc(const RuntimeMeta& meta, std::string_view method, const Json& params,
                                                 unsigned read_timeout_secs) {
  // One deadline for the whole exchange: a peer that drips its answer cannot stretch it.
  return call_until(meta, method, params, read_timeout_secs, Clock::now() + std::chrono::seconds(read_timeout_secs));
}

std::expected<Json, AgentdError> call_agentd_rpc(const RuntimeMeta& meta, std::string_view method, const Json& params,
                                                 unsigned read_timeout_secs,
                                                 std::chrono::steady_clock::time_point deadline) {
  return call_until(meta, method, params, read_timeout_secs, deadline);
}

std::expected<Json, AgentdError> call_agentd_rpc(std::string_view method, const Json& params,
                                                 unsigned read_timeout_secs) {
  return call_agentd_rpc(load_runtime_meta(), method, params, read_timeout_secs);
}

std::expected<Json, AgentdError> call_agentd_rpc(std::string_view method, const Json& params,
                                                 unsigned read_timeout_secs,
                                                 std::chrono::steady_clock::time_point deadline) {
  return call_until(load_runtime_meta(), method, params, read_timeout_secs, deadline);
}

}  // namespace larkspan::agent
