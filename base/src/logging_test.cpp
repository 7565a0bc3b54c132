/*
 * Checks the filter rules, the style values and the behaviour of the installed logger. The filter
 * rules run as a table through parse_filter and Filter::enabled without touching global state,
 * while the ConsoleLogger tests install a logger through CapturedLog and read back its text. Those
 * tests share the process-wide logger, so CapturedLog uninstalls it both on entry and on exit.
 */
#include "base/logging.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/testing/captured_log.hpp"
#include "base/testing/scoped_env.hpp"

namespace larkspan::logging {
namespace {

struct FilterCase {
  std::string spec;
  Level level;
  std::string target;
  bool shown;
};
// googletest finds this by argument-dependent lookup and prints a failing row with it instead of
// dumping raw bytes.
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << '"' << c.spec << "\" level " << static_cast<int>(c.level) << " target " << c.target << " -> " << c.shown;
}

class FilterDirectives : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterDirectives, DecideWhatIsShown) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_filter(c.spec).enabled(c.level, c.target), c.shown);
}

constexpr const char* kApp = "vantel_app_native_lib";
constexpr const char* kShell = "vantel_app_native_lib::shell";

// "loud" names no level, so it becomes a target at Trace that does not cover kApp. "vantel_app" is
// a textual prefix of kApp, but "_native_lib" follows rather than "::", so even errors stay
// hidden. In "debug,warn" both targets have length 0, and the >= comparison lets the later one
// win.
INSTANTIATE_TEST_SUITE_P(Table, FilterDirectives,
                         ::testing::Values(
                             // No directive: errors only.
                             FilterCase{"", Level::Error, kApp, true}, FilterCase{"", Level::Warn, kApp, false},
                             FilterCase{" , ", Level::Info, kShell, false},
                             FilterCase{"loud", Level::Info, kApp, false},
                             FilterCase{"nonsense=whatever", Level::Error, kApp, true},
                             // A level for every target, in any letter case.
                             FilterCase{"info", Level::Info, kShell, true},
                             FilterCase{"INFO", Level::Debug, kApp, false}, FilterCase{"warn", Level::Warn, kApp, true},
                             FilterCase{"warn", Level::Info, kApp, false}, FilterCase{"off", Level::Error, kApp, false},
                             // Per target: a target covers its sub-modules, the most specific directive wins.
                             FilterCase{"vantel_app_native_lib=info", Level::Info, kShell, true},
                             FilterCase{"vantel_app_native_lib::shell=info", Level::Info, kApp, false},
                             FilterCase{"info,vantel_app_native_lib::shell=error", Level::Info, kShell, false},
                             FilterCase{"info,vantel_app_native_lib::shell=error", Level::Info, kApp, true},
                             FilterCase{"vantel_app_native_lib::shell", Level::Trace, kShell, true},
                             FilterCase{"vantel_app", Level::Error, kApp, false},
                             // Later directives for the same target override earlier ones.
                             FilterCase{"debug,warn", Level::Info, kApp, false}));

TEST(FilterMaxLevel, IsTheMostVerboseDirective) {
  EXPECT_EQ(parse_filter("").max_level(), Level::Error);
  // The result is Trace although only the shell target asks for it: the maximum ignores targets.
  EXPECT_EQ(parse_filter("warn,vantel_app_native_lib::shell=trace").max_level(), Level::Trace);
  EXPECT_EQ(parse_filter("off").max_level(), Level::Off);
}

// Letter case and surrounding blanks do not matter, and a value other than the two keywords falls
// back to Auto.
TEST(LogStyle, AlwaysNeverOrAutomatic) {
  EXPECT_EQ(parse_style("always"), Style::Always);
  EXPECT_EQ(parse_style(" NEVER "), Style::Never);
  EXPECT_EQ(parse_style("auto"), Style::Auto);
  EXPECT_EQ(parse_style(""), Style::Auto);
}

// The shell's own lines go through spdlog's default logger; they reach the same sink under the same filter.
TEST(ConsoleLogger, TheShellsOwnLinesFollowTheFilter) {
  struct Case {
    std::string filter;
    bool error_shown, info_shown;
  };
  // In "warn,appshell=info" the longer target beats the general level, so the info line appears.
  // The last row's directive does not cover appshell, which hides even the error.
  for (const auto& c : std::vector<Case>{{"", true, false},
                                         {"info", true, true},
                                         {"appshell=off", false, false},
                                         {"warn,appshell=info", true, true},
                                         {"vantel_app_native_lib=debug", false, false}}) {
    // Lives for one pass only. Its destructor uninstalls the logger, so the next pass can install
    // its own filter.
    larkspan::testing::CapturedLog log(c.filter);
    spdlog::error("asset request failed: x");
    spdlog::info("web view ready");
    EXPECT_EQ(log.text().find("asset request failed: x") != std::string::npos, c.error_shown) << c.filter;
    EXPECT_EQ(log.text().find("web view ready") != std::string::npos, c.info_shown) << c.filter;
    if (c.error_shown) {
      // The pattern prints level and logger name before the closing bracket, so this also proves
      // that the line carries the appshell name.
      EXPECT_NE(log.text().find("error appshell] asset request failed"), std::string::npos) << log.text();
    }
  }
  // Afterwards the default logger is the one from before, not one writing into a stream that is gone.
  EXPECT_NE(spdlog::default_logger()->name(), "appshell");
}

// install returns false before it looks at the new filter or sink, so "off" from the environment
// has no effect and the Info record still reaches the captured stream.
TEST(ConsoleLogger, ASecondLoggerIsDroppedWithoutError) {
  larkspan::testing::CapturedLog log("info");
  larkspan::testing::ScopedEnv env{{kFilterVariable, "off"}};
  EXPECT_FALSE(install_console_logger());
  info(kAppTarget, "still captured");
  EXPECT_NE(log.text().find("still captured"), std::string::npos);
}

}  // namespace
}  // namespace larkspan::logging
