#include "lib/scheme_registration.hpp"

#include <gtest/gtest.h>

namespace larkspan {
namespace {

std::string exec_line(const std::string& text) {
  auto start = text.find("\nExec=");
  return text.substr(start + 6, text.find('\n', start + 1) - start - 6);
}

TEST(SchemeRegistration, EntryStartsTheProgramWithTheLink) {
  std::string text = scheme_desktop_entry("/opt/larkspan/larkspan");
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/larkspan;\n"), std::string::npos);
  EXPECT_EQ(exec_line(text), R"("/opt/larkspan/larkspan" %u)");
}

TEST(SchemeRegistration, PathCharactersCannotBecomeArgumentsOrFieldCodes) {
  // Quotes, dollar signs, back quotes and backslashes are escaped inside the quotes (and backslashes
  // once more for the string value); a percent sign is doubled so it is no field code.
  EXPECT_EQ(exec_line(scheme_desktop_entry("/home/a b/\"x\"$y`z`\\w%u/larkspan")),
            R"("/home/a b/\\"x\\"\\$y\\`z\\`\\\\w%%u/larkspan" %u)");
}

}  // namespace
}  // namespace larkspan
