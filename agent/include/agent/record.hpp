// One reader and one writer for every agent record, driven by a field list per record.
//
// A record is described once as its name and its fields in field order (key, codec, what an absent
// key means). Reading takes an object (members visited in ascending key order, unknown keys skipped,
// required fields checked in field order afterwards) or an array (elements in field order); writing
// is compact JSON in field order with every field present.
#pragma once

#include <bitset>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json_decode.hpp"

namespace larkspan::agent::record {

using Json = nlohmann::json;

enum class WhenAbsent {
  required,       // "missing field `K`"
  none,           // left empty (an optional member stays nullopt)
  default_value,  // takes the field's default; in the array form a missing element takes it too
};

template <class R>
struct Field {
  std::string_view key;
  WhenAbsent absent;
  std::string_view default_text;  // the default of a text field with a default
  std::expected<void, std::string> (*read)(const Json&, R&);
  void (*write)(const R&, std::string&);
  void (*set_default)(R&, std::string_view);
};

template <class R>
struct RecordSpec {
  std::string_view name;  // the record's name as the messages give it, e.g. "LocalFileWatch"
  std::span<const Field<R>> fields;
};

// Each record type provides its spec through a specialisation of this function.
template <class R>
const RecordSpec<R>& spec_of();

template <class R>
std::expected<R, std::string> read_record(const Json& value);
template <class R>
void write_record(const R& record, std::string& out);

// ----- codecs: how one held type is read from and written to JSON -----

using Result = std::expected<void, std::string>;

struct TextCodec {
  static Result read(const Json& v, std::string& out) {
    auto r = json::read_string(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  }
  static void write(const std::string& v, std::string& out) { json::write_json_string(v, out); }
  static void set_default(std::string& v, std::string_view text) { v = std::string(text); }
};

struct OptTextCodec {
  static Result read(const Json& v, std::optional<std::string>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    std::string text;
    auto r = TextCodec::read(v, text);
    if (r) out = std::move(text);
    return r;
  }
  static void write(const std::optional<std::string>& v, std::string& out) {
    if (v) {
      json::write_json_string(*v, out);
    } else {
      out += "null";
    }
  }
  static void set_default(std::optional<std::string>& v, std::string_view) { v.reset(); }
};

struct TextListCodec {
  static Result read(const Json& v, std::vector<std::string>& out) {
    auto r = json::read_string_list(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  }
  static void write(const std::vector<std::string>& v, std::string& out) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      json::write_json_string(v[i], out);
    }
    out += ']';
  }
  static void set_default(std::vector<std::string>& v, std::string_view) { v.clear(); }
};

struct FlagCodec {
  static Result read(const Json& v, bool& out) {
    auto r = json::read_bool(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = *r;
    return {};
  }
  static void write(bool v, std::string& out) { out += v ? "true" : "false"; }
  static void set_default(bool& v, std::string_view) { v = false; }
};

template <class T, std::expected<T, std::string> (*Reader)(const Json&)>
struct NumberCodec {
  static Result read(const Json& v, T& out) {
    auto r = Reader(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = *r;
    return {};
  }
  static void write(T v, std::string& out) { out += std::to_string(v); }
  static void set_default(T& v, std::string_view) { v = 0; }
};

using U64Codec = NumberCodec<uint64_t, json::read_u64>;
using UsizeCodec = NumberCodec<uint64_t, json::read_usize>;

template <class Inner>
struct OptionalCodec {
  template <class T>
  static Result read(const Json& v, std::optional<T>& out) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    T value{};
    auto r = Inner::read(v, value);
    if (r) out = std::move(value);
    return r;
  }
  template <class T>
  static void write(const std::optional<T>& v, std::string& out) {
    if (v) {
      Inner::write(*v, out);
    } else {
      out += "null";
    }
  }
  template <class T>
  static void set_default(std::optional<T>& v, std::string_view) {
    v.reset();
  }
};

using OptU32Codec = OptionalCodec<NumberCodec<uint32_t, json::read_u32>>;
using OptI32Codec = OptionalCodec<NumberCodec<int32_t, json::read_i32>>;
using OptU16Codec = OptionalCodec<NumberCodec<uint16_t, json::read_u16>>;
using OptFlagCodec = OptionalCodec<FlagCodec>;

// Any JSON value, null included; written compactly with object keys in byte order.
struct ValueCodec {
  static Result read(const Json& v, Json& out) {
    out = v;
    return {};
  }
  static void write(const Json& v, std::string& out) { out += json::write_sorted(v); }
  static void set_default(Json& v, std::string_view) { v = nullptr; }
};

// Null is none; any other value is held.
struct OptValueCodec {
  static Result read(const Json& v, std::optional<Json>& out) {
    if (v.is_null()) {
      out.reset();
    } else {
      out = v;
    }
    return {};
  }
  static void write(const std::optional<Json>& v, std::string& out) {
    if (v) {
      out += json::write_sorted(*v);
    } else {
      out += "null";
    }
  }
  static void set_default(std::optional<Json>& v, std::string_view) { v.reset(); }
};

template <class R>
struct RecordCodec {
  static Result read(const Json& v, R& out) {
    auto r = read_record<R>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    out = std::move(*r);
    return {};
  }
  static void write(const R& v, std::string& out) { write_record(v, out); }
  static void set_default(R& v, std::string_view) { v = R{}; }
};

template <class R>
using OptRecordCodec = OptionalCodec<RecordCodec<R>>;

template <class R>
struct RecordListCodec {
  static Result read(const Json& v, std::vector<R>& out) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<R> list;
    list.reserve(v.size());
    for (const auto& element : v) {
      auto r = read_record<R>(element);
      if (!r) return std::unexpected(std::move(r.error()));
      list.push_back(std::move(*r));
    }
    out = std::move(list);
    return {};
  }
  static void write(const std::vector<R>& v, std::string& out) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      write_record(v[i], out);
    }
    out += ']';
  }
  static void set_default(std::vector<R>& v, std::string_view) { v.clear(); }
};

// ----- field construction -----

template <class M>
struct member_traits;
template <class R, class T>
struct member_traits<T R::*> {
  using record = R;
  using type = T;
};

template <class Codec, auto Member>
constexpr Field<typename member_traits<decltype(Member)>::record> field(std::string_view key, WhenAbsent absent,
                                                                        std::string_view default_text = {}) {
  using R = typename member_traits<decltype(Member)>::record;
  return Field<R>{
      key,
      absent,
      default_text,
      [](const Json& v, R& r) -> Result { return Codec::read(v, r.*Member); },
      [](const R& r, std::string& out) { Codec::write(r.*Member, out); },
      [](R& r, std::string_view text) { Codec::set_default(r.*Member, text); },
  };
}

// ----- the reader and the writer -----

template <class R>
std::expected<R, std::string> read_record(const Json& value) {
  const RecordSpec<R>& spec = spec_of<R>();
  const size_t count = spec.fields.size();
  R record{};

  if (value.is_object()) {
    std::bitset<64> seen;
    // The object keeps its members in ascending key order, so the first faulty member in that
    // order is the one reported.
    for (const auto& [key, member] : value.items()) {
      for (size_t i = 0; i < count; ++i) {
        const Field<R>& f = spec.fields[i];
        if (f.key != key) continue;
        if (auto r = f.read(member, record); !r) return std::unexpected(std::move(r.error()));
        seen.set(i);
        break;
      }
    }
    for (size_t i = 0; i < count; ++i) {
      if (seen.test(i)) continue;
      const Field<R>& f = spec.fields[i];
      switch (f.absent) {
        case WhenAbsent::required: return std::unexpected("missing field `" + std::string(f.key) + "`");
        case WhenAbsent::default_value: f.set_default(record, f.default_text); break;
        case WhenAbsent::none: break;
      }
    }
    return record;
  }

  if (value.is_array()) {
    const size_t given = value.size();
    for (size_t i = 0; i < count; ++i) {
      const Field<R>& f = spec.fields[i];
      if (i < given) {
        if (auto r = f.read(value[i], record); !r) return std::unexpected(std::move(r.error()));
        continue;
      }
      // A field with a default stands in for its missing element; the count then names the
      // position of the first field that has none.
      if (f.absent == WhenAbsent::default_value) {
        f.set_default(record, f.default_text);
        continue;
      }
      return std::unexpected("invalid length " + std::to_string(i) + ", expected struct " + std::string(spec.name) +
                             " with " + std::to_string(count) + (count == 1 ? " element" : " elements"));
    }
    if (given > count) {
      return std::unexpected("invalid length " + std::to_string(given) + ", expected fewer elements in array");
    }
    return record;
  }

  return std::unexpected(json::invalid_type(value, "struct " + std::string(spec.name)));
}

template <class R>
void write_record(const R& record, std::string& out) {
  const RecordSpec<R>& spec = spec_of<R>();
  out += '{';
  bool first = true;
  for (const Field<R>& f : spec.fields) {
    if (!first) out += ',';
    first = false;
    json::write_json_string(f.key, out);
    out += ':';
    f.write(record, out);
  }
  out += '}';
}

template <class R>
std::expected<std::vector<R>, std::string> read_record_list(const Json& value) {
  std::vector<R> list;
  if (auto r = RecordListCodec<R>::read(value, list); !r) return std::unexpected(std::move(r.error()));
  return list;
}

template <class R>
void write_record_list(const std::vector<R>& list, std::string& out) {
  RecordListCodec<R>::write(list, out);
}

}  // namespace larkspan::agent::record
