#include "appshell/bridge.hpp"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace appshell {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  std::string_view scheme = url.substr(0, sep);
  if (!std::ranges::all_of(scheme, [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
    return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return std::nullopt;
  return lower(scheme) + "://" + lower(authority);
}

bool is_trusted_origin(std::string_view origin) {
  if (origin == kShellOrigin) return true;
#ifdef LARKSPAN_DEV_ORIGIN
  if (origin == "http://127.0.0.1:5065" || origin == "http://localhost:5065") return true;
#endif
  return false;
}

std::vector<std::string> trusted_url_patterns() {
  std::vector<std::string> patterns{std::string(kShellOrigin) + "/*"};
#ifdef LARKSPAN_DEV_ORIGIN
  patterns.push_back("http://127.0.0.1:5065/*");
  patterns.push_back("http://localhost:5065/*");
#endif
  return patterns;
}

std::expected<BridgeRequest, std::string> parse_bridge_request(std::string_view text) {
  Json doc = Json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected("invalid bridge request");
  auto secret = doc.find("s");
  auto cmd = doc.find("cmd");
  if (secret == doc.end() || !secret->is_string() || cmd == doc.end() || !cmd->is_string())
    return std::unexpected("invalid bridge request");
  BridgeRequest request{secret->get<std::string>(), cmd->get<std::string>(), Json::object()};
  if (auto args = doc.find("args"); args != doc.end()) request.args = *args;
  return request;
}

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
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string make_bridge_secret() {
  std::array<unsigned char, 32> bytes{};
  size_t got = 0;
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
