#include "base/url.hpp"

#include <glib.h>

#include <algorithm>

#include "base/glib_handles.hpp"

namespace larkspan {
namespace {

int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return -1;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A DNS name (letters, digits, '-', '.', '_') or an IPv4 address; an IPv6 address, without a zone,
// comes back in brackets.
std::optional<std::string> checked_host(std::string_view decoded) {
  std::string host(decoded);
  std::ranges::transform(host, host.begin(), ascii_lower);
  if (host.empty()) return std::nullopt;
  if (host.find(':') != std::string::npos) {
    if (host.find('%') != std::string::npos || !g_hostname_is_ip_address(host.c_str())) return std::nullopt;
    return "[" + host + "]";
  }
  const bool name = std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
  });
  if (!name) return std::nullopt;
  return host;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  if (text.size() > kMaxUrlBytes || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string owned(text);
  // The path comes back decoded, with its dot segments resolved after decoding ("%2e%2e" counts);
  // query and fragment are only checked.
  GUriPtr uri(g_uri_parse(owned.c_str(),
                          static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_QUERY | G_URI_FLAGS_ENCODED_FRAGMENT), nullptr));
  if (!uri) return std::nullopt;
  // A user part is how "https://trusted@evil/" passes a prefix check; no decision accepts one.
  if (g_uri_get_userinfo(uri.get()) != nullptr) return std::nullopt;
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr) return std::nullopt;
  auto checked = checked_host(host);
  if (!checked) return std::nullopt;
  Url url;
  url.scheme = g_uri_get_scheme(uri.get());  // GUri gives it in lower case
  url.host = std::move(*checked);
  url.port = g_uri_get_port(uri.get());
  if (url.port < 0) url.port = default_port(url.scheme);
  url.path = g_uri_get_path(uri.get());
  if (url.path.empty()) url.path = "/";
  return url;
}

std::string origin_of(const Url& url) {
  std::string origin = url.scheme + "://" + url.host;
  if (url.port >= 0 && url.port != default_port(url.scheme)) origin += ":" + std::to_string(url.port);
  return origin;
}

std::optional<std::string> origin_of(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return std::nullopt;
  return origin_of(*url);
}

std::optional<std::string> url_scheme(std::string_view text) {
  if (text.size() > kMaxUrlBytes || text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string owned(text);
  // g_uri_peek_scheme gives the scheme in lower case.
  const char* scheme = g_uri_peek_scheme(owned.c_str());
  if (scheme == nullptr) return std::nullopt;
  return std::string(scheme);
}

}  // namespace larkspan
