// Typed reading of JSON values with the decoder's exact messages
// ("invalid type: integer `5`, expected a string", "invalid value: integer `-1`, expected u32", ...),
// shared by command arguments and agent records. Integers and floats stay apart: 5.0 is a float.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspan::json {

using Json = nlohmann::json;

// What was found, as the messages name it: "null", "boolean `true`", "integer `-1`",
// "floating point `1.5`", "string \"a\\\"b\"", "sequence", "map".
std::string describe_found(const Json& value);

std::string invalid_type(const Json& found, std::string_view expected);   // "invalid type: F, expected E"
std::string invalid_value(const Json& found, std::string_view expected);  // "invalid value: F, expected E"

std::expected<std::string, std::string> read_string(const Json& value);                    // E = "a string"
std::expected<bool, std::string> read_bool(const Json& value);                             // E = "a boolean"
std::expected<uint64_t, std::string> read_u64(const Json& value);                          // E = "u64"
std::expected<uint32_t, std::string> read_u32(const Json& value);                          // E = "u32"
std::expected<uint16_t, std::string> read_u16(const Json& value);                          // E = "u16"
std::expected<int32_t, std::string> read_i32(const Json& value);                           // E = "i32"
std::expected<uint64_t, std::string> read_usize(const Json& value);                        // E = "usize"
std::expected<double, std::string> read_f64(const Json& value);                            // E = "f64"
std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value);  // E = "a sequence"

// Compact JSON with the members of every object in ascending byte order of their keys.
std::string write_sorted(const Json& value);

// Appends `text` as a JSON string: the double quote, the backslash and control characters escaped,
// every other byte as it is.
void write_json_string(std::string_view text, std::string& out);

// Parses JSON text without exceptions; nullopt when it does not parse.
// The largest JSON file of the agent home read (config.json, mcp.json, a runtime record).
inline constexpr size_t kMaxJsonFileBytes = 16u << 20;

std::optional<Json> parse_json(std::string_view text);

}  // namespace larkspan::json
