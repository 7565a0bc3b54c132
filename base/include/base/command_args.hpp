// Reading a command's arguments from the bridge payload by their camelCase keys, with the shell's
// argument error texts, and reading the request records that travel inside an argument.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace larkspan {

using Json = nlohmann::json;

// A reader of one value: the value as it is kept (validated), or the decoder's message.
using ValueReader = std::function<std::expected<Json, std::string>(const Json&)>;

// A request record read by the own plugins' rules: an object (other keys ignored, missing fields
// reported in field order) or an array of the field values in field order.
struct RecordField {
  std::string key;
  ValueReader read;
};
struct RecordSpec {
  std::string name;  // "AppleSignInRequest"; the expected-type text is "struct <name>"
  std::vector<RecordField> fields;
};
// The record as an object holding exactly its fields.
std::expected<Json, std::string> read_record(const RecordSpec& spec, const Json& value);

ValueReader text_reader();
ValueReader record_list_reader(RecordSpec element);  // a JSON array of records ("a sequence")

enum class ArgType { Text, Boolean, U32, U64, TextList, Any, Record };

struct ArgSpec {
  std::string key;
  ArgType type = ArgType::Text;
  bool required = true;
  std::optional<RecordSpec> record = std::nullopt;  // for ArgType::Record
  Json fallback = nullptr;                          // used when an optional argument is absent
};

inline ArgSpec required_arg(std::string key, ArgType type) { return ArgSpec{std::move(key), type, true}; }
inline ArgSpec optional_arg(std::string key, ArgType type, Json fallback = nullptr) {
  return ArgSpec{std::move(key), type, false, std::nullopt, std::move(fallback)};
}
inline ArgSpec record_arg(std::string key, RecordSpec record) {
  return ArgSpec{std::move(key), ArgType::Record, true, std::move(record)};
}

// The decoded arguments of one call. Absent optional arguments without a fallback are not held.
class CommandArgs {
 public:
  void set(const std::string& key, Json value) { m_values[key] = std::move(value); }
  bool has(std::string_view key) const { return m_values.find(key) != m_values.end(); }
  const Json* find(std::string_view key) const;

  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::optional<uint32_t> opt_u32(std::string_view key) const;
  std::optional<uint64_t> opt_u64(std::string_view key) const;
  std::optional<std::vector<std::string>> opt_texts(std::string_view key) const;
  const Json& json(std::string_view key) const;  // null when absent

 private:
  std::map<std::string, Json, std::less<>> m_values;
};

// "invalid args `{key}` for command `{name}`: {detail}"
std::string argument_error(std::string_view command, std::string_view key, std::string_view detail);

// Reads the arguments one at a time in the given order; the first failure is returned as the full
// argument error text and later arguments are not read.
std::expected<CommandArgs, std::string> decode_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                                    const Json& payload);

}  // namespace larkspan
