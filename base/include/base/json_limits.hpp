// Parsing JSON that arrives from outside (a page, a socket, a peer process, a file) within bounds:
// a size limit checked before parsing, and a nesting limit enforced while parsing, so no value kept
// afterwards can make a copy or a dump recurse deeper than the limit.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace appshell {

// Deep enough for every document this program exchanges, shallow enough that the recursive copy and
// dump of the JSON library stay far from the stack's end.
inline constexpr size_t kMaxJsonDepth = 128;

struct JsonLimits {
  size_t max_bytes;
  size_t max_depth = kMaxJsonDepth;
};

// The parsed value, or why it was refused: "too large (N bytes, limit M)", "nested deeper than D
// levels", or the parser's own message (line and column, without the library's tag).
std::expected<nlohmann::json, std::string> parse_json_within(std::string_view text, JsonLimits limits);

// The JSON library's message without its "[json.exception...] " tag.
std::string json_error_message(const nlohmann::detail::exception& error);

}  // namespace appshell
