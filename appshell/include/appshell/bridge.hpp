// The pure half of the command bridge: which pages may use it, what a request looks like, and the
// shell's own answers for calls that never reach a command.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "appshell/invocation.hpp"
#include "base/json_limits.hpp"
#include "appshell/permissions.hpp"
#include "base/url.hpp"

namespace appshell {

inline constexpr std::string_view kShellOrigin = "app://localhost";
inline constexpr std::string_view kAppIndexUrl = "app://localhost/index.html";
inline constexpr std::string_view kBridgeHandlerName = "larkspan";

// Origins are read by the one URL parser: nothing for a URL without a host or with a user part.
using larkspan::origin_of;

// The pages the bridge is injected into and answers: the app origin, and in development builds the
// local development server.
bool is_trusted_origin(std::string_view origin);

// The URL patterns (WebKit user-script allow list) that match the trusted origins.
std::vector<std::string> trusted_url_patterns();

struct BridgeRequest {
  std::string secret;
  std::string command;
  Json args;
};

// The largest request a page may post (a file's content written through a command included).
inline constexpr size_t kMaxBridgeRequestBytes = 64u << 20;

// A request as the page script posts it: {"s": secret, "cmd": name, "args": value}, the secret first.
// "forbidden" unless it starts with `secret` (checked before anything is parsed); otherwise refused
// when it is not such an object, is larger than kMaxBridgeRequestBytes or nested too deep.
std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view text, std::string_view secret);

// The one reply envelope: {"ok": true, "data": value} or {"ok": false, "error": value}.
std::string reply_envelope(bool ok, const Json& value);
// The same around a value that is JSON text already (kept as it stands).
std::string reply_envelope_text(bool ok, std::string_view json_text);

std::string command_not_found(std::string_view name);    // "Command {name} not found"
std::string command_not_allowed(std::string_view name);  // a refused plugin command

// Compares two secrets in time that does not depend on where they differ.
bool secrets_equal(std::string_view a, std::string_view b);

// A fresh per-window secret (hex of 32 random bytes from the kernel).
std::string make_bridge_secret();

}  // namespace appshell
