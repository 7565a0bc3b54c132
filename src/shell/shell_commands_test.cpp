/*
 * Runs the two shell-locale commands against an in-process test application and checks both the
 * stored locale and the tray's labels. The fixture first runs the setup hook under an English
 * environment, so each of its tests starts from "Show Window" and "Quit". The failure tests
 * separate two stages: a tray error comes after the locale is stored, a poisoned lock before
 * anything changes.
 */
#include "shell/shell_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/setup_hook.hpp"
#include "appshell/testing/test_app.hpp"
#include "state/app_state.hpp"

namespace larkspan {
namespace {

using ::testing::ElementsAre;

// The menu's labels in menu order. The tray "main" must exist, so the test that removes it checks
// only the stored locale.
std::vector<std::string> tray_labels_now(appshell::App& app) {
  std::vector<std::string> out;
  for (const auto& item : app.trays().tray_by_id("main")->menu().items) out.push_back(item.label);
  return out;
}

class ShellLocaleCommands : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(setup_hook(app).has_value()); }
  // Declared before app, so the variable is set before the application is built and during SetUp.
  // LANGUAGE is looked up first, so the machine's own LANG cannot change the starting labels.
  testing::ScopedEnv env{{"LANGUAGE", "en_US"}};
  testing::TestApp app;
};

TEST_F(ShellLocaleCommands, SetStoresTheParsedLocaleAndRelabelsTheTray) {
  // Trimmed and folded to "fr-ca"; the prefix "fr" then selects fr-FR, so the region typed is not
  // kept.
  auto result = set_shell_locale(app, "  FR_ca ");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, (appshell::Json{{"ok", true}, {"locale", "fr-FR"}}));
  EXPECT_THAT(tray_labels_now(app), ElementsAre("Afficher la fenetre", "Quitter"));

  auto current = get_shell_locale(app);
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(*current, appshell::Json("fr-FR"));  // a bare string, not an object
}

TEST_F(ShellLocaleCommands, BlankMeansTheSystemLocaleAndNoneMeansEnglish) {
  // Starting from Chinese means neither later answer can be a leftover of the stored locale.
  ASSERT_TRUE(set_shell_locale(app, "zh-CN").has_value());
  {
    testing::ScopedEnv spanish{{"LANGUAGE", "es_ES"}};
    EXPECT_EQ(set_shell_locale(app, "   ").value()["locale"], "es-ES");
  }
  auto none = testing::no_system_locale();
  EXPECT_EQ(set_shell_locale(app, "").value()["locale"], "en-US");
  EXPECT_THAT(tray_labels_now(app), ElementsAre("Show Window", "Quit"));
}

TEST_F(ShellLocaleCommands, WithoutTheTrayTheLocaleIsStillStored) {
  ASSERT_TRUE(app.headless_trays().remove("main"));
  auto result = set_shell_locale(app, "es-419");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "shell_tray_not_found");
  // "es-419" was stored before the tray lookup failed.
  EXPECT_EQ(get_shell_locale(app).value(), appshell::Json("es-ES"));
}

TEST_F(ShellLocaleCommands, AFailedMenuUpdateIsReportedWithItsText) {
  app.headless_trays().fail_next_set_menu("menu gone");
  auto result = set_shell_locale(app, "zh");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "shell_tray_menu_update_failed:menu gone");
  EXPECT_EQ(get_shell_locale(app).value(), appshell::Json("zh-CN"));
  // After this failure the two disagree: the stored locale is Chinese, the tray still English.
  EXPECT_THAT(tray_labels_now(app), ElementsAre("Show Window", "Quit"));
}

TEST_F(ShellLocaleCommands, APoisonedLockFailsBothCommandsAndLeavesTheTray) {
  auto state = app.state().get<AppState>();
  // The exception leaves through with(), which marks the value poisoned before rethrowing it.
  EXPECT_THROW((void)state->shell_locale.with([](ShellLocale&) -> int { throw std::runtime_error("interrupted"); }, 0),
               std::runtime_error);

  auto got = get_shell_locale(app);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "shell_locale_state_poisoned");
  auto set = set_shell_locale(app, "fr");
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error(), "shell_locale_state_poisoned");
  EXPECT_THAT(tray_labels_now(app), ElementsAre("Show Window", "Quit"));
  // The other member has its own lock and is unaffected.
  EXPECT_TRUE(state->hotkeys.with([](auto& list) { return list.empty(); }, 0).has_value());
}

// A suite name of its own, because GoogleTest does not let TEST and TEST_F share one.
TEST(ShellLocaleCommandsWithoutState, AnswerThatTheStateIsNotManaged) {
  testing::TestApp bare;  // no setup hook: nothing registered AppState
  EXPECT_EQ(get_shell_locale(bare).error(), "state not managed for field `state` on command `get_shell_locale`");
  EXPECT_EQ(set_shell_locale(bare, "fr").error(), "state not managed for field `state` on command `set_shell_locale`");
}

}  // namespace
}  // namespace larkspan
