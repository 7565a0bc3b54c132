/*
 * Checks which launch arguments count as deep links and what happens when they are forwarded. A
 * value table drives is_app_deep_link on its own, while a fixture drives forward_deep_links and
 * then reads back the recorded events, the log text and the window's actions. GoogleTest builds a
 * new fixture for each test, so events and log start empty.
 */
#include "lib/deep_links.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>

#include "appshell/testing/test_app.hpp"

namespace larkspan {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One table row: the raw argument and the text expected back, where nullopt means the argument is
// refused.
struct LinkCase {
  std::string argument;
  std::optional<std::string> kept;
};
// GoogleTest finds this by argument-dependent lookup and prints the argument when a row fails,
// instead of dumping the struct's bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << '"' << c.argument << '"'; }

class IsAppDeepLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(IsAppDeepLink, KeepsTrimmedLinksOfTheScheme) {
  // Comparing the optionals covers both questions at once: whether the link is kept, and with
  // exactly which text.
  EXPECT_EQ(is_app_deep_link(GetParam().argument), GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsAppDeepLink,
    ::testing::Values(LinkCase{"larkspan://auth/desktop/callback?code=1", "larkspan://auth/desktop/callback?code=1"},
                      LinkCase{"  larkspan://task/42\n", "larkspan://task/42"},
                      LinkCase{"\u3000larkspan://task/42\u00A0", "larkspan://task/42"},  // Unicode white space too
                      LinkCase{"\u2003\u2028", std::nullopt},
                      LinkCase{"LARKSPAN://Task/AbC", "LARKSPAN://Task/AbC"},  // kept as given, not lower-cased
                      LinkCase{"LarkSpan://x", "LarkSpan://x"}, LinkCase{"larkspan://", "larkspan://"},
                      LinkCase{"larkspan:/", std::nullopt}, LinkCase{"larkspan:", std::nullopt},
                      LinkCase{"", std::nullopt}, LinkCase{"   ", std::nullopt},
                      LinkCase{"https://larkspan.example/", std::nullopt}, LinkCase{"xlarkspan://a", std::nullopt},
                      LinkCase{"larkspan:\\\\a", std::nullopt}, LinkCase{"--flag=larkspan://a", std::nullopt},
                      LinkCase{"/usr/bin/larkspan", std::nullopt},
                      LinkCase{"larkspan:／／a",
                               std::nullopt},  // full-width slashes: the first 11 bytes end mid-character
                      LinkCase{"ｌarkspan://a", std::nullopt},
                      // Nothing that could break out of the link on its way to the page.
                      LinkCase{"larkspan://task/1\nlarkspan://task/2", std::nullopt},
                      LinkCase{std::string("larkspan://task/1\0x", 19), std::nullopt},
                      LinkCase{"larkspan://task/\x1b[2J", std::nullopt}, LinkCase{"larkspan://task/\x7f", std::nullopt},
                      LinkCase{"larkspan://task/\u0085x", std::nullopt},  // a C1 control
                      LinkCase{"larkspan://task/\xff", std::nullopt},     // not UTF-8
                      LinkCase{"larkspan://task/\u00e9\u4e2d", "larkspan://task/\u00e9\u4e2d"},
                      LinkCase{"larkspan://" + std::string(kMaxDeepLinkBytes - 11, 'a'),
                               "larkspan://" + std::string(kMaxDeepLinkBytes - 11, 'a')},
                      LinkCase{"larkspan://" + std::string(kMaxDeepLinkBytes - 10, 'a'), std::nullopt}));

class ForwardDeepLinks : public ::testing::Test {
 protected:
  // Declared before the app, so it is constructed first and destroyed last. The level is info
  // because the success message is logged at that level.
  testing::CapturedLog log{"info"};
  testing::TestApp app;
};

TEST_F(ForwardDeepLinks, EmitsTheLinksInOrderAsOneEventAndFocusesWithoutShowing) {
  auto window = app.add_window("main");
  // Of the five arguments only two survive: the padded link, which is trimmed, and the upper-case
  // one, which keeps its letters. The path, the flag and the https address are dropped.
  forward_deep_links(app,
                     {"/usr/bin/larkspan", "--minimized", " larkspan://auth/desktop/callback?state=a ",
                      "https://example.com", "LARKSPAN://task/7"},
                     "/home/someone");
  auto events = app.recorded_events().events();
  // ASSERT and not EXPECT, since the lines below index the first event and must not run when there
  // is none.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "deep-link://new-url");
  EXPECT_EQ(events[0].payload,
            appshell::Json::array({"larkspan://auth/desktop/callback?state=a", "LARKSPAN://task/7"}));
  EXPECT_THAT(log.text(), HasSubstr("info vantel_app_native_lib] forwarded 2 deep link(s) to existing instance"));
  // ElementsAre matches the whole list, so an additional show action would fail the test.
  EXPECT_THAT(window->actions(), ElementsAre("set_focus"));
}

TEST_F(ForwardDeepLinks, WithoutLinksNothingIsEmittedButTheWindowIsFocused) {
  auto window = app.add_window("main");
  forward_deep_links(app, {"/usr/bin/larkspan"}, "/");
  // An empty argument list, without even a program path, takes the same route and gives the second
  // set_focus.
  forward_deep_links(app, {}, "/");
  EXPECT_TRUE(app.recorded_events().events().empty());
  EXPECT_EQ(log.text(), "");
  EXPECT_THAT(window->actions(), ElementsAre("set_focus", "set_focus"));
}

TEST_F(ForwardDeepLinks, AFailedEmissionIsLoggedAndTheWindowStillFocused) {
  auto window = app.add_window("main");
  // Makes the emission fail with this text, which must then appear after the colon of the warning.
  app.recorded_events().fail_with("no web view");
  forward_deep_links(app, {"larkspan", "larkspan://a"}, "/");
  EXPECT_THAT(
      log.text(),
      HasSubstr("warning vantel_app_native_lib] failed to forward deep links to existing instance: no web view"));
  // The success message follows the emit inside the same try block, so a failed emission has to
  // skip it.
  EXPECT_THAT(log.text(), ::testing::Not(HasSubstr("forwarded 1")));
  EXPECT_THAT(window->actions(), ElementsAre("set_focus"));
}

// No window is added here. The link must still be emitted, and the focus step has to cope with the
// absent window.
TEST_F(ForwardDeepLinks, AMissingMainWindowIsSkipped) {
  forward_deep_links(app, {"larkspan://a"}, "/");
  EXPECT_EQ(app.recorded_events().events().size(), 1u);
}

}  // namespace
}  // namespace larkspan
