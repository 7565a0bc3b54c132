/*
 * Turns a JSON payload into the typed arguments of a command, or into one error text naming the
 * command and the key at fault. decode_args walks the specs in order, looks each key up in the
 * payload and passes the value to read_typed, which checks it against the declared type and goes
 * to read_record for nested structures. Accepted values are stored as Json in CommandArgs, whose
 * getters find them again by key. The first failure ends the decoding, so no partly filled
 * arguments are returned.
 */
#include "base/command_args.hpp"

#include "base/json_decode.hpp"

namespace larkspan {
namespace {

// Lifts a typed reader's result into Json, so that read_typed can return them all as one type; an
// error text passes through unchanged.
template <class T>
std::expected<Json, std::string> as_json(std::expected<T, std::string> read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return Json(std::move(*read));
}

std::expected<Json, std::string> read_typed(const ArgSpec& spec, const Json& value) {
  switch (spec.type) {
    case ArgType::Text: return as_json(json::read_string(value));
    case ArgType::Boolean: return as_json(json::read_bool(value));
    case ArgType::U32: return as_json(json::read_u32(value));
    case ArgType::U64: return as_json(json::read_u64(value));
    case ArgType::TextList: return as_json(json::read_string_list(value));
    case ArgType::Any: return value;
    // The pointer is followed without a test, so a spec of type Record must have its record set.
    case ArgType::Record: return read_record(*spec.record, value);
  }
  return value;
}

}  // namespace

// Accepts a record as an array, matched to the fields by position, or as an object, matched by
// key. Both forms give an object keyed by field.
std::expected<Json, std::string> read_record(const RecordSpec& spec, const Json& value) {
  const std::string expected = "struct " + spec.name;
  Json out = Json::object();
  if (value.is_array()) {
    const size_t count = spec.fields.size();
    for (size_t i = 0; i < count; ++i) {
      // Tested inside the loop, so a bad earlier element is reported before a short array. With
      // three fields and one element, element 0 is read first, then i = 1 gives "invalid length
      // 1".
      if (i >= value.size()) {
        return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " + expected + " with " +
                               std::to_string(count) + (count == 1 ? " element" : " elements"));
      }
      auto field = spec.fields[i].read(value[i]);
      if (!field) return std::unexpected(field.error());
      out[spec.fields[i].key] = std::move(*field);
    }
    // Surplus elements are refused only after every field has been read, so a field's own error
    // comes first.
    if (value.size() > count) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    return out;
  }
  if (!value.is_object()) return std::unexpected(json::invalid_type(value, expected));
  // Members are visited in the order the payload holds them; a bad value fails at once.
  for (const auto& [key, member] : value.items()) {
    // A payload key that matches no field is ignored.
    for (const auto& field : spec.fields) {
      if (field.key != key) continue;
      auto read = field.read(member);
      if (!read) return std::unexpected(read.error());
      out[field.key] = std::move(*read);
    }
  }
  // Checked against out, not the payload, and in spec order: of several missing fields the first
  // declared is named.
  for (const auto& field : spec.fields) {
    if (!out.contains(field.key)) return std::unexpected("missing field `" + field.key + "`");
  }
  return out;
}

ValueReader text_reader() {
  return [](const Json& value) -> std::expected<Json, std::string> { return as_json(json::read_string(value)); };
}

// The closure owns the element spec, so the reader stays usable after the caller's spec is gone.
ValueReader record_list_reader(RecordSpec element) {
  return [element = std::move(element)](const Json& value) -> std::expected<Json, std::string> {
    if (!value.is_array()) return std::unexpected(json::invalid_type(value, "a sequence"));
    Json out = Json::array();
    for (const auto& item : value) {
      auto record = read_record(element, item);
      if (!record) return std::unexpected(record.error());
      out.push_back(std::move(*record));
    }
    return out;
  };
}

// Points into m_values, so it must not outlive this object. Null means no entry; a stored JSON
// null still gives a pointer.
const Json* CommandArgs::find(std::string_view key) const {
  auto it = m_values.find(key);
  return it == m_values.end() ? nullptr : &it->second;
}

// An absent key and a value of another type both give an empty string; opt_text tells them from a
// real empty one.
std::string CommandArgs::text(std::string_view key) const {
  const Json* v = find(key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

std::optional<std::string> CommandArgs::opt_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<bool> CommandArgs::opt_flag(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<uint32_t> CommandArgs::opt_u32(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  // get converts without a range check; for payload values declared U32 the bound was enforced by
  // read_u32.
  return v->get<uint32_t>();
}

std::optional<uint64_t> CommandArgs::opt_u64(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_number_integer()) return std::nullopt;
  return v->get<uint64_t>();
}

std::optional<std::vector<std::string>> CommandArgs::opt_texts(std::string_view key) const {
  const Json* v = find(key);
  if (!v || !v->is_array()) return std::nullopt;
  // get throws on an element that is not a string, so the key should be declared TextList.
  return v->get<std::vector<std::string>>();
}

const Json& CommandArgs::json(std::string_view key) const {
  // Static, so the reference returned for an absent key stays valid after the call.
  static const Json kNull = nullptr;
  const Json* v = find(key);
  return v ? *v : kNull;
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view detail) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += detail;
  return out;
}

std::expected<CommandArgs, std::string> decode_args(std::string_view command, const std::vector<ArgSpec>& specs,
                                                    const Json& payload) {
  CommandArgs args;
  for (const auto& spec : specs) {
    // Stays null if the payload is not an object, so every key then counts as absent.
    const Json* value = nullptr;
    if (payload.is_object()) {
      auto it = payload.find(spec.key);
      if (it != payload.end()) value = &*it;
    }
    if (spec.required) {
      // Only absence is refused here. An explicit null goes on to read_typed, which rejects it for
      // Text but keeps it for Any.
      if (!value) {
        return std::unexpected(
            argument_error(command, spec.key, "command " + std::string(command) + " missing required key " + spec.key));
      }
    } else if (!value || value->is_null()) {
      // For an optional key null equals absent. The fallback is stored without passing through
      // read_typed, and a null fallback stores nothing.
      if (!spec.fallback.is_null()) args.set(spec.key, spec.fallback);
      continue;
    }
    auto read = read_typed(spec, *value);
    if (!read) return std::unexpected(argument_error(command, spec.key, read.error()));
    args.set(spec.key, std::move(*read));
  }
  return args;
}

}  // namespace larkspan
