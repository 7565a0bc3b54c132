// The one reading of a URL behind every origin, scope and path decision, built on GLib's GUri.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

// The longest text read as a URL; anything longer is no URL at all.
inline constexpr size_t kMaxUrlBytes = 64 * 1024;

// An absolute URL with a host, as the checks see it.
struct Url {
  std::string scheme;  // lower case
  std::string host;    // lower case, percent-decoded; an IPv6 address in brackets
  int port = -1;       // as written, else the scheme's default (http/ws 80, https/wss 443); -1 when neither
  std::string path;    // percent-decoded, dot segments resolved; "/" when the URL has none
};

// Nothing unless the text is an absolute URL with a host. Refused as well: a user part before the
// host (even an empty one), a host that once decoded is neither a DNS name nor an IP address, a port
// out of range, percent-encoding that is invalid or decodes to non-UTF-8, and text over kMaxUrlBytes.
std::optional<Url> parse_url(std::string_view text);

// "scheme://host[:port]", the port left out when it is the scheme's default.
std::string origin_of(const Url& url);
// The origin of `text` when parse_url reads it; nothing otherwise (about:blank, data:, a user part).
std::optional<std::string> origin_of(std::string_view text);

// The scheme of any absolute URL ("mailto:" and "about:" included), in lower case.
std::optional<std::string> url_scheme(std::string_view text);

}  // namespace larkspan
