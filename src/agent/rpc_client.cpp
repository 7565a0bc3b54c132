/*
 * Talks to the daemon over loopback, with one HTTP exchange per connection. call_agentd_rpc
 * connects, sets the time-outs, sends a JSON body under a hand-written header, reads until the
 * daemon closes and hands the whole answer to parse_agentd_rpc_answer. The request must keep its
 * "Connection: close" header, because the end of the stream is what marks the end of the answer.
 * The socket helpers report a bare errno, and the caller adds the error code that names the failed
 * stage. probe_agentd_health shares those helpers but throws away what it reads.
 */
#include "agent/rpc_client.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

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

 private:
  int fd_;
};

// A connected socket to 127.0.0.1:port, or the errno of the failure. No time-out of its own.
std::expected<int, int> connect_loopback(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    // close may overwrite errno, so the connect error is saved first.
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  return fd;
}

void set_timeout(int fd, int option, std::chrono::microseconds timeout) {
  timeval tv{};
  // tv_usec must stay below one million, hence the split: 1,500,000 microseconds become 1 second
  // and 500,000 microseconds.
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(timeout.count() % 1'000'000);
  // A failure leaves the socket without that time-out, which the protocol allows.
  (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Writes all of `bytes`; the errno of the failure otherwise.
std::expected<void, int> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a SIGPIPE that would end the
    // process. send may take fewer bytes than offered, so the loop drops what went out and
    // continues with the rest.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Reads until the peer closes the connection; the errno of the failure otherwise. A time-out
// surfaces as EAGAIN.
std::expected<void, int> read_to_end(int fd, std::string* out) {
  char buffer[16384];
  for (;;) {
    // The receive time-out bounds a single recv, not the whole answer.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (out != nullptr) out->append(buffer, static_cast<size_t>(n));
  }
}

// The parser's message without the library's "[json.exception...] " tag; it names line and column.
std::string parse_message(const nlohmann::detail::exception& ex) {
  std::string text = ex.what();
  if (!text.empty() && text.front() == '[') {
    // For "[tag] text" the "]" is at 4, so 6 characters go and "text" stays. A message without
    // such a tag is kept whole.
    if (const auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

class MessageSax : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;
  explicit MessageSax(Json& root) : Base(root, /*allow_exceptions=*/false) {}
  // Returning false stops the parse, and `message` is set only here, so a caller can also tell a
  // syntax error by its presence.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    message = parse_message(ex);
    return false;
  }
  std::optional<std::string> message;
};

}  // namespace

std::string os_error_text(int error_number) {
  return std::string(std::strerror(error_number)) + " (os error " + std::to_string(error_number) + ")";
}

bool probe_agentd_health(uint16_t port) {
  if (port == 0) return false;
  const auto fd = connect_loopback(port);
  if (!fd) return false;
  Socket socket(*fd);
  set_timeout(socket.fd(), SO_RCVTIMEO, kAgentdProbeTimeout);
  set_timeout(socket.fd(), SO_SNDTIMEO, kAgentdProbeTimeout);
  // The answer's content plays no part: the port passes when the peer accepts the connection,
  // takes the request and closes before a read times out.
  if (!write_all(socket.fd(), kAgentdHealthRequest)) return false;
  return read_to_end(socket.fd(), nullptr).has_value();
}

std::expected<std::string, Error> build_agentd_rpc_request(std::string_view token,
                                                           std::string_view method,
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
    return std::unexpected(make_error("agentd_request_encode_failed", parse_message(ex)));
  }
  std::string head =
      "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/json\r\nX-Larkspan-Token: ";
  head.append(token);
  // Content-Length counts bytes, not characters. Method "ping" with params {} gives
  // {"method":"ping","params":{}}, so 29.
  head += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return head + body;
}

std::expected<Json, Error> take_agentd_result(std::optional<Json> result) {
  // This is about an absent "result" member; one that is present with the value null is a valid
  // result and is returned as JSON null.
  if (!result) return std::unexpected(make_error("agentd_missing_result"));
  return std::move(*result);
}

std::expected<Json, Error> parse_agentd_rpc_answer(std::string_view answer) {
  const auto blank = answer.find("\r\n\r\n");
  if (answer.size() < 4 || blank == std::string_view::npos) {
    return std::unexpected(make_error("agentd_invalid_http_response"));
  }
  // The 4 skips the blank line itself: in "HTTP/1.1 200 OK\r\n\r\n{}" it is found at 15 and the
  // body starts at 19. The status line is not consulted.
  const std::string_view body = answer.substr(blank + 4);
  Json reply;
  MessageSax sax(reply);
  const bool parsed = Json::sax_parse(body.begin(), body.end(), &sax,
                                      nlohmann::detail::input_format_t::json, /*strict=*/true);
  if (!parsed || sax.message) {
    return std::unexpected(make_error("agentd_invalid_json_response",
                                      sax.message.value_or("invalid JSON")));
  }
  if (reply.is_object()) {
    // Only a boolean false marks a failure, and it wins over any "result" beside it. A string in
    // "error" becomes the error code as it stands. With "ok" absent or of another type, the
    // outcome rests on "result" alone.
    if (const auto ok = reply.find("ok"); ok != reply.end() && ok->is_boolean() && !ok->get<bool>()) {
      const auto error = reply.find("error");
      if (error != reply.end() && error->is_string()) {
        return std::unexpected(make_error(error->get<std::string>()));
      }
      return std::unexpected(make_error("agentd_rpc_failed"));
    }
    if (const auto result = reply.find("result"); result != reply.end()) {
      return take_agentd_result(std::move(*result));
    }
  }
  return take_agentd_result(std::nullopt);
}

std::expected<Json, Error> call_agentd_rpc(const RuntimeMeta& meta, std::string_view method,
                                           const Json& params, unsigned read_timeout_secs) {
  const auto fd = connect_loopback(meta.port);
  if (!fd) return std::unexpected(make_error("agentd_connect_failed", os_error_text(fd.error())));
  // Takes ownership before anything else can fail, so each return below closes the descriptor.
  Socket socket(*fd);
  // SO_RCVTIMEO of zero would mean "wait forever", as a refused zero time-out does.
  set_timeout(socket.fd(), SO_RCVTIMEO, std::chrono::seconds(read_timeout_secs));
  set_timeout(socket.fd(), SO_SNDTIMEO, std::chrono::seconds(5));

  const auto request = build_agentd_rpc_request(meta.token, method, params);
  if (!request) return std::unexpected(request.error());
  if (const auto written = write_all(socket.fd(), *request); !written) {
    return std::unexpected(make_error("agentd_request_write_failed", os_error_text(written.error())));
  }
  std::string answer;
  if (const auto read = read_to_end(socket.fd(), &answer); !read) {
    return std::unexpected(make_error("agentd_request_read_failed", os_error_text(read.error())));
  }
  return parse_agentd_rpc_answer(answer);
}

std::expected<Json, Error> call_agentd_rpc(std::string_view method, const Json& params,
                                           unsigned read_timeout_secs) {
  // The port and token are loaded again for each call, so a daemon that has since rewritten its
  // runtime file is found without a restart here.
  return call_agentd_rpc(load_runtime_meta(), method, params, read_timeout_secs);
}

}  // namespace larkspan::agent
