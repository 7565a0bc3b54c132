/*
 * Pins the exact strings a plugin error is rendered to, so a change of key, wording or spacing in
 * one of them fails here.
 */
#include "appshell/plugin_support.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace larkspan {
namespace {

TEST(PluginError, HasItsJsonTextAndDebuggingForms) {
  const PluginError error{"unsupported_platform", "Apple native sign-in is only available on iOS"};
  EXPECT_EQ(to_json(error).dump(),
            R"({"code":"unsupported_platform","message":"Apple native sign-in is only available on iOS"})");
  EXPECT_EQ(to_text(error), "[unsupported_platform] Apple native sign-in is only available on iOS");
  std::ostringstream streamed;
  streamed << error;
  EXPECT_EQ(streamed.str(), to_text(error));
  EXPECT_EQ(to_debug(error),
            "Error { code: \"unsupported_platform\", message: \"Apple native sign-in is only available on iOS\" }");
  // The code a"b must come out as a\"b and the message c\d as c\\d.
  EXPECT_EQ(to_debug(PluginError{"a\"b", "c\\d"}), R"(Error { code: "a\"b", message: "c\\d" })");
}

}  // namespace
}  // namespace larkspan
