/*
 * Reads JSON values into C++ types without converting between strings, booleans and numbers, and
 * words each refusal as what was found and what was expected. The readers test the kind first and
 * then, for integers, the range; both failures go through describe_found, which renders the value
 * using describe_float and quote_found_string. Beside them, parse_json turns text into a value
 * within limits, write_sorted turns a value back into text, and write_json_string appends a single
 * quoted string. The functions share no state.
 */
#include "base/json_decode.hpp"

#include "base/json_limits.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace larkspan::json {

namespace {

// Shortest round-trip digits written out in full, as the decoder's messages show floats:
// no exponent, and ".0" added when the digits have no fraction (5.0, 1e300 as 1 and 300 zeros).
std::string describe_float(double value) {
  char buf[64];
  // Scientific form separates digits from exponent, and the code below rebuilds the full number
  // from the two: 123456.789 arrives as 1.23456789e+05. A double's shortest form fits easily in 64
  // characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc{}) return "NaN";
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  // Infinity and NaN have no exponent to split off, so they must leave before the steps below.
  if (sci == "inf" || sci == "-inf" || sci.find("nan") != std::string_view::npos) {
    return sci.find("nan") != std::string_view::npos ? "NaN" : std::string(sci);
  }
  std::string out;
  // The sign is set aside so that digits holds digits only. Negative zero keeps it and ends as
  // -0.0.
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus but not a plus; with the plus left in, it would fail and the
  // exponent would stay 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // Digits before the decimal point.
  const long point = static_cast<long>(exponent) + 1;
  const long count = static_cast<long>(digits.size());
  // point counts the digits left of the decimal point. For 1e-7 it is -6, so six zeros follow "0."
  // and the result is 0.0000001.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // 1e21 has one digit and point 22, so 21 zeros are appended before ".0".
    out += digits;
    out.append(static_cast<size_t>(point - count), '0');
    out += ".0";
  } else {
    // 123456.789 has nine digits and point 6, which splits them into 123456 and 789.
    out += digits.substr(0, static_cast<size_t>(point));
    out += '.';
    out += digits.substr(static_cast<size_t>(point));
  }
  return out;
}

void append_hex_escape(uint32_t code_point, std::string& out) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, code_point, 16);
  (void)ec;
  out += "\\u{";
  out.append(buf, end);
  out += '}';
}

// The string as the messages quote it: control characters (C0, DEL, C1) escaped with backslashes.
std::string quote_found_string(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // In UTF-8 the bytes of a multibyte character are all 0x80 or above, so none of them can be
    // taken for a quote or an ASCII control.
    if (byte < 0x80) {
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
          if (byte < 0x20 || byte == 0x7f) {
            append_hex_escape(byte, out);
          } else {
            out += static_cast<char>(byte);
          }
      }
      ++i;
      continue;
    }
    // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        append_hex_escape(next, out);
        i += 2;
        continue;
      }
    }
    // Copying the other bytes one by one carries multibyte characters through unchanged.
    out += text[i];
    ++i;
  }
  out += '"';
  return out;
}

// A whole number outside T gives "invalid value", anything else "invalid type". 4294967296 read as
// u32 is the first case; 5.0 is the second, though it has no fraction.
template <class T>
std::expected<T, std::string> read_unsigned(const Json& value, std::string_view expected) {
  // Tested before is_number_integer, which is true for unsigned numbers as well;
  // 18446744073709551615 taken as int64_t would turn into -1.
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    if (n > std::numeric_limits<T>::max()) return std::unexpected(invalid_value(value, expected));
    return static_cast<T>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    // The sign is tested before the cast, since -1 cast to uint64_t is the largest u64 and would
    // pass the limit when T is uint64_t.
    if (n < 0 || static_cast<uint64_t>(n) > std::numeric_limits<T>::max()) {
      return std::unexpected(invalid_value(value, expected));
    }
    return static_cast<T>(n);
  }
  return std::unexpected(invalid_type(value, expected));
}

}  // namespace

// Scalars are shown with their value, arrays and objects by kind alone, so a message does not grow
// with a container's contents.
std::string describe_found(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + describe_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + quote_found_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
  }
  return "null";
}

std::string invalid_type(const Json& found, std::string_view expected) {
  std::string out = "invalid type: " + describe_found(found) + ", expected ";
  out += expected;
  return out;
}

std::string invalid_value(const Json& found, std::string_view expected) {
  std::string out = "invalid value: " + describe_found(found) + ", expected ";
  out += expected;
  return out;
}

std::expected<std::string, std::string> read_string(const Json& value) {
  if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
  return value.get<std::string>();
}

std::expected<bool, std::string> read_bool(const Json& value) {
  if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
  return value.get<bool>();
}

std::expected<uint64_t, std::string> read_u64(const Json& value) { return read_unsigned<uint64_t>(value, "u64"); }

std::expected<uint32_t, std::string> read_u32(const Json& value) { return read_unsigned<uint32_t>(value, "u32"); }

std::expected<uint16_t, std::string> read_u16(const Json& value) { return read_unsigned<uint16_t>(value, "u16"); }

// Reads 64 bits whatever the platform's size_t; only the type name in the message differs from
// read_u64.
std::expected<uint64_t, std::string> read_usize(const Json& value) { return read_unsigned<uint64_t>(value, "usize"); }

std::expected<int32_t, std::string> read_i32(const Json& value) {
  constexpr std::string_view kExpected = "i32";
  if (value.is_number_unsigned()) {
    const auto n = value.get<uint64_t>();
    // The limit is cast so that both sides are unsigned; no lower bound is needed on this branch.
    if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      return std::unexpected(invalid_value(value, kExpected));
    }
    return static_cast<int32_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<int64_t>();
    if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) {
      return std::unexpected(invalid_value(value, kExpected));
    }
    return static_cast<int32_t>(n);
  }
  return std::unexpected(invalid_type(value, kExpected));
}

std::expected<double, std::string> read_f64(const Json& value) {
  // Whole numbers are accepted as floats; only the reverse is refused.
  if (value.is_number_float()) return value.get<double>();
  // Whole numbers beyond 2^53 may be rounded here to a nearby double.
  if (value.is_number_unsigned()) return static_cast<double>(value.get<uint64_t>());
  if (value.is_number_integer()) return static_cast<double>(value.get<int64_t>());
  return std::unexpected(invalid_type(value, "f64"));
}

std::expected<std::vector<std::string>, std::string> read_string_list(const Json& value) {
  if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto text = read_string(element);
    // The message does not give the element's index: ["a",1] fails with the same text as
    // read_string on 1.
    if (!text) return std::unexpected(std::move(text.error()));
    out.push_back(std::move(*text));
  }
  return out;
}

// Indent -1 gives compact output, false leaves non-ASCII characters unescaped, and replace puts
// U+FFFD in place of invalid UTF-8, where the default handler would throw.
std::string write_sorted(const Json& value) {
  // The object type is an ordered map keyed by std::string, so members already come in byte order.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Appends to out and keeps what is already there. Bytes from 0x20 up are copied without a UTF-8
// check, apart from the quote and the backslash.
void write_json_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Drops the reason for a refusal, so callers learn only that the text was not accepted. Just the
// first limit is set here; the rest keep the defaults of JsonLimits.
std::optional<Json> parse_json(std::string_view text) {
  auto value = appshell::parse_json_within(text, {kMaxJsonFileBytes});
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace larkspan::json
