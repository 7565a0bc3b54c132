/*
 * The shell's end of the page bridge: decides which origins count as its own, turns a request text
 * into a command with arguments and wraps answers for the page. The secret from make_bridge_secret
 * opens each request, and parse_bridge_request compares it through secrets_equal before the JSON
 * is parsed. Answers are envelopes with "ok" and either "data" or "error".
 */
#include "appshell/bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace appshell {

bool is_trusted_origin(std::string_view origin) {
  if (origin == kShellOrigin) return true;
#ifdef LARKSPAN_DEV_ORIGIN
  if (origin == "http://127.0.0.1:5065" || origin == "http://localhost:5065") return true;
#endif
  return false;
}

// Must name the same origins as is_trusted_origin, in pattern form.
std::vector<std::string> trusted_url_patterns() {
  std::vector<std::string> patterns{std::string(kShellOrigin) + "/*"};
#ifdef LARKSPAN_DEV_ORIGIN
  patterns.push_back("http://127.0.0.1:5065/*");
  patterns.push_back("http://localhost:5065/*");
#endif
  return patterns;
}

std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view text, std::string_view secret) {
  // The sender is judged before anything is built from what it sent: the page script writes the
  // secret first, so a request that does not start with it is refused unread.
  constexpr std::string_view kHead = R"({"s":")";
  // The head has 6 characters, so with a 64-digit secret the text needs at least 71 and the
  // closing quote sits at index 70. The length test comes first and keeps the later accesses in
  // range.
  if (!text.starts_with(kHead) || text.size() < kHead.size() + secret.size() + 1 ||
      !secrets_equal(text.substr(kHead.size(), secret.size()), secret) || text[kHead.size() + secret.size()] != '"')
    return std::unexpected("forbidden");
  auto doc = parse_json_within(text, {kMaxBridgeRequestBytes});
  if (!doc) return std::unexpected("invalid bridge request: " + doc.error());
  if (!doc->is_object()) return std::unexpected("invalid bridge request");
  auto cmd = doc->find("cmd");
  if (cmd == doc->end() || !cmd->is_string()) return std::unexpected("invalid bridge request");
  BridgeRequest request{std::string(secret), cmd->get<std::string>(), Json::object()};
  if (auto args = doc->find("args"); args != doc->end()) request.args = std::move(*args);
  return request;
}

// The text is spliced in unchecked, so it must already be one complete JSON value.
std::string reply_envelope_text(bool ok, std::string_view json_text) {
  std::string envelope = ok ? R"({"ok":true,"data":)" : R"({"ok":false,"error":)";
  envelope.append(json_text);
  envelope.push_back('}');
  return envelope;
}

std::string reply_envelope(bool ok, const Json& value) {
  Json envelope = Json::object();
  envelope["ok"] = ok;
  envelope[ok ? "data" : "error"] = value;
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string command_not_allowed(std::string_view name) {
  return "Command " + std::string(name) + " not allowed for this window and origin";
}

bool secrets_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Runs to the end whatever it finds, so the time taken does not tell where the first difference
  // is.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string make_bridge_secret() {
  std::array<unsigned char, 32> bytes{};
  size_t got = 0;
  // getrandom may return fewer bytes than asked, or -1 when a signal interrupts it; the loop asks
  // again for the rest.
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace appshell
