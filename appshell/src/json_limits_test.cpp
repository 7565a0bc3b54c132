/*
 * Checks that size and nesting limits turn hostile or broken JSON into an error with a reason. The
 * first test calls the bounded parser directly; the second goes through the bridge's request
 * parser, where the secret is compared before the limits apply. Both run tables in which an empty
 * error means success.
 */
#include "base/json_limits.hpp"

#include <gtest/gtest.h>

#include <string>

#include "appshell/bridge.hpp"

namespace appshell {
namespace {

// The depth counts brackets: nested(2) is "[[]]", four bytes long.
std::string nested(size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonLimits, RefusesTooLargeOrTooDeepBeforeBuildingIt) {
  struct Case {
    std::string text;
    size_t max_bytes;
    std::string error;  // empty: parses
  };
  std::string deep_objects;
  for (int i = 0; i < 200; ++i) deep_objects += "{\"a\":";
  deep_objects += "1" + std::string(200, '}');
  // Both limits are inclusive: 128 levels and 22 bytes in a 22-byte budget pass, while 129 levels
  // or a budget of 21 fail.
  for (const auto& c :
       {Case{nested(128), 1000, ""}, Case{nested(129), 1000, "nested deeper than 128 levels"},
        Case{nested(200'000), 1'000'000, "nested deeper than 128 levels"},
        Case{deep_objects, 100'000, "nested deeper than 128 levels"}, Case{R"({"a":[1,2,{"b":null}]})", 22, ""},
        Case{R"({"a":[1,2,{"b":null}]})", 21, "too large (22 bytes, limit 21)"},
        Case{"[1,", 100, "parse error at line 1, column 4: syntax error"},
        Case{"", 100, "parse error at line 1, column 1: syntax error"}}) {
    auto parsed = parse_json_within(c.text, {c.max_bytes});
    if (c.error.empty()) {
      EXPECT_TRUE(parsed.has_value()) << c.text.substr(0, 40) << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text.substr(0, 40);
      // Only the start is compared, because the parser's own wording follows it.
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << parsed.error();
    }
  }
}

// The secret is judged on the raw text before anything is parsed: a deep request without it costs
// nothing, and with it is refused with a reason instead of ending the program.
TEST(JsonLimits, BridgeRequestsAreJudgedBySecretFirstThenBounded) {
  const std::string secret(64, 'a');
  // Leaves the object open after "args":, so each case adds the value and the closing brace.
  const std::string head = R"({"s":")" + secret + R"(","cmd":"plugin:app|version","args":)";
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // The forbidden cases cover a wrong secret before deep nesting, the right secret placed second,
  // a last character that differs, one character too many, and text that ends inside the secret.
  for (const auto& c :
       {Case{head + "{}}", ""},
        Case{R"({"s":"x","cmd":"plugin:app|version","args":)" + nested(200'000) + "}", "forbidden"},
        Case{R"({"cmd":"x","s":")" + secret + R"("})", "forbidden"},
        Case{R"({"s":")" + std::string(63, 'a') + R"(b","cmd":"x"})", "forbidden"},
        Case{R"({"s":")" + secret + R"(a","cmd":"x"})", "forbidden"},
        Case{R"({"s":")" + secret.substr(0, 10), "forbidden"},
        Case{head + nested(200'000) + "}", "invalid bridge request: nested deeper than 128 levels"},
        Case{R"({"s":")" + secret + R"(","cmd":5})", "invalid bridge request"},
        Case{R"({"s":")" + secret + R"(","cmd":"x")", "invalid bridge request: parse error at line 1"}}) {
    auto request = parse_bridge_request(c.text, secret);
    if (c.error.empty()) {
      ASSERT_TRUE(request.has_value()) << request.error();
      EXPECT_EQ(request->command, "plugin:app|version");
    } else {
      ASSERT_FALSE(request.has_value()) << c.text.substr(0, 80);
      EXPECT_TRUE(request.error().starts_with(c.error)) << request.error();
    }
  }
}

}  // namespace
}  // namespace appshell
