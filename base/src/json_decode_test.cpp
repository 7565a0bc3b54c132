/*
 * Checks the wording of the decoding messages, the ranges of the typed readers and the text
 * written back out. Two tables drive most of it: one pairs JSON text with its description, the
 * other pairs a reader name and JSON text with the value or message it must give. Each row is
 * first parsed by parse_json, so the tables also depend on how the parser classes numbers.
 * Separate tests cover sorted output, string escaping and parsing.
 */
#include "base/json_decode.hpp"

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace larkspan::json {
namespace {

// EXPECT_TRUE records a failure without stopping, so value_or supplies null for refused text,
// where value() would throw.
Json parse(std::string_view text) {
  auto value = parse_json(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Json());
}

struct FoundCase {
  std::string json;
  std::string found;
};
// GoogleTest finds this by argument-dependent lookup and shows the JSON text in failures instead
// of the struct's raw bytes.
void PrintTo(const FoundCase& c, std::ostream* os) { *os << c.json; }

class DescribeFound : public ::testing::TestWithParam<FoundCase> {};

TEST_P(DescribeFound, NamesWhatWasFound) { EXPECT_EQ(describe_found(parse(GetParam().json)), GetParam().found); }

// 5.0 and 5e0 are both floats and read the same, and -0.0 keeps its sign. 18446744073709551616 is
// one past the largest u64 and becomes a double; its shortest digits are 18446744073709552, and
// point 20 pads these 17 with three zeros. So the message shows 18446744073709552000.0, not the
// number as typed.
INSTANTIATE_TEST_SUITE_P(
    Values, DescribeFound,
    ::testing::Values(
        FoundCase{"null", "null"}, FoundCase{"true", "boolean `true`"}, FoundCase{"false", "boolean `false`"},
        FoundCase{"-1", "integer `-1`"}, FoundCase{"0", "integer `0`"},
        FoundCase{"18446744073709551615", "integer `18446744073709551615`"},
        FoundCase{"-9223372036854775808", "integer `-9223372036854775808`"}, FoundCase{"1.5", "floating point `1.5`"},
        FoundCase{"5.0", "floating point `5.0`"}, FoundCase{"5e0", "floating point `5.0`"},
        FoundCase{"-0.0", "floating point `-0.0`"}, FoundCase{"1e-7", "floating point `0.0000001`"},
        FoundCase{"123456.789", "floating point `123456.789`"},
        FoundCase{"1e21", "floating point `1000000000000000000000.0`"},
        FoundCase{"1e300", "floating point `1" + std::string(300, '0') + ".0`"},
        // Past u64 the number is kept as a float.
        FoundCase{"18446744073709551616", "floating point `18446744073709552000.0`"},
        FoundCase{R"("")", R"(string "")"}, FoundCase{R"("abc")", R"(string "abc")"},
        FoundCase{R"("a\"b\\c")", R"(string "a\"b\\c")"}, FoundCase{R"("l1\nl2\t\r")", R"(string "l1\nl2\t\r")"},
        FoundCase{R"("\u0000\u0001\u001f\u007f")", R"(string "\0\u{1}\u{1f}\u{7f}")"},
        FoundCase{R"("\u0085")", R"(string "\u{85}")"}, FoundCase{R"("中文 é '")", R"(string "中文 é '")"},
        FoundCase{"[]", "sequence"}, FoundCase{"[1,2]", "sequence"}, FoundCase{"{}", "map"},
        FoundCase{R"({"a":1})", "map"}));

struct ReadCase {
  // Must be a name that run_reader knows.
  std::string reader;
  std::string json;
  std::string expect;  // the value as text on success, or the message
  // Kept apart from expect because the text alone cannot tell a string that was read from an error
  // message.
  bool ok;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.reader << "(" << c.json << ")"; }

// Reduces any reader's result to success and text, so one table can hold them all. The branches
// must be if constexpr: std::to_string would not compile for a string or a vector.
template <class T>
std::pair<bool, std::string> outcome(const std::expected<T, std::string>& r) {
  if (!r) return {false, r.error()};
  if constexpr (std::is_same_v<T, std::string>) {
    return {true, *r};
  } else if constexpr (std::is_same_v<T, bool>) {
    // Without this branch std::to_string would take the bool as an integer and give 1 or 0.
    return {true, *r ? "true" : "false"};
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    std::string out;
    // Brackets keep element borders visible: ["a","b"] becomes [a][b], and an empty list gives an
    // empty text.
    for (const auto& s : *r) out += "[" + s + "]";
    return {true, out};
  } else if constexpr (std::is_same_v<T, double>) {
    // std::to_string writes six decimals, hence 1.500000 in the table for 1.5.
    return {true, std::to_string(*r)};
  } else {
    return {true, std::to_string(*r)};
  }
}

std::pair<bool, std::string> run_reader(const std::string& name, const Json& v) {
  if (name == "string") return outcome(read_string(v));
  if (name == "bool") return outcome(read_bool(v));
  if (name == "u64") return outcome(read_u64(v));
  if (name == "u32") return outcome(read_u32(v));
  if (name == "u16") return outcome(read_u16(v));
  if (name == "i32") return outcome(read_i32(v));
  if (name == "usize") return outcome(read_usize(v));
  if (name == "f64") return outcome(read_f64(v));
  if (name == "list") return outcome(read_string_list(v));
  // An unknown name fails the test by itself, even in a row that expects a refusal.
  ADD_FAILURE() << "unknown reader " << name;
  return {false, ""};
}

class TypedRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TypedRead, AcceptsOrNamesTheFault) {
  const auto& c = GetParam();
  auto [ok, text] = run_reader(c.reader, parse(c.json));
  // Both checks are non-fatal, so a row with the wrong outcome also shows the text it produced.
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(text, c.expect);
}

// Rows sit on both sides of a limit: u32 takes 4294967295 and refuses 4294967296 as an invalid
// value. 1e3 is whole but written as a float, so it is an invalid type. The same holds for
// 18446744073709551616 under u64, because the parser has already made it a float. For f64 the
// integers 2 and -2 are accepted, while true is not.
INSTANTIATE_TEST_SUITE_P(
    Readers, TypedRead,
    ::testing::Values(
        ReadCase{"string", R"("x")", "x", true}, ReadCase{"string", R"("")", "", true},
        ReadCase{"string", "5", "invalid type: integer `5`, expected a string", false},
        ReadCase{"string", "null", "invalid type: null, expected a string", false},
        ReadCase{"string", "[]", "invalid type: sequence, expected a string", false},
        ReadCase{"bool", "true", "true", true}, ReadCase{"bool", "false", "false", true},
        ReadCase{"bool", "null", "invalid type: null, expected a boolean", false},
        ReadCase{"bool", R"("true")", R"(invalid type: string "true", expected a boolean)", false},
        ReadCase{"bool", "1", "invalid type: integer `1`, expected a boolean", false}, ReadCase{"u64", "0", "0", true},
        ReadCase{"u64", "18446744073709551615", "18446744073709551615", true},
        ReadCase{"u64", "-3", "invalid value: integer `-3`, expected u64", false},
        ReadCase{"u64", "5.0", "invalid type: floating point `5.0`, expected u64", false},
        ReadCase{"u64", "1e3", "invalid type: floating point `1000.0`, expected u64", false},
        ReadCase{"u64", "18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64",
                 false},
        ReadCase{"u64", R"("7")", R"(invalid type: string "7", expected u64)", false},
        ReadCase{"u64", "{}", "invalid type: map, expected u64", false},
        ReadCase{"u32", "4294967295", "4294967295", true},
        ReadCase{"u32", "4294967296", "invalid value: integer `4294967296`, expected u32", false},
        ReadCase{"u32", "-1", "invalid value: integer `-1`, expected u32", false},
        ReadCase{"u32", "1.5", "invalid type: floating point `1.5`, expected u32", false},
        ReadCase{"u32", "null", "invalid type: null, expected u32", false}, ReadCase{"u16", "65535", "65535", true},
        ReadCase{"u16", "70000", "invalid value: integer `70000`, expected u16", false},
        ReadCase{"u16", "-1", "invalid value: integer `-1`, expected u16", false}, ReadCase{"i32", "-1", "-1", true},
        ReadCase{"i32", "-2147483648", "-2147483648", true}, ReadCase{"i32", "2147483647", "2147483647", true},
        ReadCase{"i32", "2147483648", "invalid value: integer `2147483648`, expected i32", false},
        ReadCase{"i32", "-2147483649", "invalid value: integer `-2147483649`, expected i32", false},
        ReadCase{"i32", "0.5", "invalid type: floating point `0.5`, expected i32", false},
        ReadCase{"usize", "12", "12", true},
        ReadCase{"usize", "-1", "invalid value: integer `-1`, expected usize", false},
        ReadCase{"usize", R"("1")", R"(invalid type: string "1", expected usize)", false},
        ReadCase{"f64", "1.5", "1.500000", true}, ReadCase{"f64", "2", "2.000000", true},
        ReadCase{"f64", "-2", "-2.000000", true},
        ReadCase{"f64", "true", "invalid type: boolean `true`, expected f64", false}, ReadCase{"list", "[]", "", true},
        ReadCase{"list", R"(["a","b"])", "[a][b]", true},
        ReadCase{"list", R"("a")", R"(invalid type: string "a", expected a sequence)", false},
        ReadCase{"list", "null", "invalid type: null, expected a sequence", false},
        ReadCase{"list", R"(["a",1])", "invalid type: integer `1`, expected a string", false}));

TEST(WriteSorted, CompactWithKeysInByteOrderAtEveryDepth) {
  Json value = parse(R"({"z": 1, "B": [{"y": true, "a": null}], "a": "x\"y", "é": 1.5, "b": 5.0})");
  // Byte order puts B (0x42) before a (0x61), and é last because its UTF-8 form starts with 0xC3.
  // The inner object is sorted too, and 5.0 keeps its fraction, so it would read back as a float.
  EXPECT_EQ(write_sorted(value), R"({"B":[{"a":null,"y":true}],"a":"x\"y","b":5.0,"z":1,"é":1.5})");
  EXPECT_EQ(write_sorted(Json()), "null");
}

TEST(WriteJsonString, EscapesQuotesBackslashesAndControlsOnly) {
  std::string out;
  // DEL, é and the slash must come out as they went in; quote_found_string, by contrast, escapes
  // DEL. The byte 0x01 has no short escape and takes the four-digit form.
  write_json_string("a\"b\\c\n\t\x01\x7f é/", out);
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\x7f é/\"");
}

TEST(ParseJson, RefusesBadTextAndKeepsTheLaterDuplicate) {
  EXPECT_FALSE(parse_json("{").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  // The largest double is about 1.8e308, so this number is refused, not read as infinity.
  EXPECT_FALSE(parse_json("1e400").has_value());
  auto dup = parse_json(R"({"a": 1, "a": 2})");
  // Fatal on purpose: the next line dereferences dup, which is undefined for an empty optional.
  ASSERT_TRUE(dup.has_value());
  EXPECT_EQ((*dup)["a"], 2);
}

}  // namespace
}  // namespace larkspan::json
