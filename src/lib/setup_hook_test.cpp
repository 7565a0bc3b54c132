/*
 * Runs setup_hook against a headless TestApp and checks what it leaves behind: the managed state,
 * the tray's menu and icon, the log lines and the returned error. The last tests send menu events,
 * through the headless tray or straight to handle_menu_event. Environment, log capture and icon
 * have to be in place before the hook runs, because it reads or uses them on the way.
 */
#include "lib/setup_hook.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "appshell/testing/test_app.hpp"
#include "shell/tray_menu.hpp"
#include "state/app_state.hpp"

namespace larkspan {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Two by two pixels at four bytes each make the 16 bytes; an empty buffer would count as no icon
// in the hook.
appshell::Icon small_icon() { return appshell::Icon{2, 2, std::vector<uint8_t>(16, 0xff)}; }

// Joining id and label lets one ElementsAre check ids, labels and order together.
std::vector<std::string> labels(const appshell::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items) out.push_back(item.id + "=" + item.label);
  return out;
}

TEST(SetupHook, RegistersTheStateAndTheTrayInTheSystemLocale) {
  testing::ScopedEnv env{{"LANGUAGE", "zh_CN:en"}};
  testing::TestApp app;
  app.mutable_context().default_window_icon = small_icon();
  ASSERT_TRUE(setup_hook(app).has_value());

  auto state = app.state().get<AppState>();
  ASSERT_TRUE(state);
  EXPECT_EQ(current_shell_locale(*state), ShellLocale::ZhCn);
  EXPECT_EQ(state->hotkeys.with([](auto& list) { return list.size(); }, 0), 0u);

  auto tray = app.trays().tray_by_id("main");
  ASSERT_TRUE(tray);
  EXPECT_THAT(labels(tray->menu()), ElementsAre("show=显示窗口", "quit=退出"));
  auto icon = app.headless_trays().icon("main");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->rgba, small_icon().rgba);
}

TEST(SetupHook, WithoutALocaleOrIconTheTrayIsEnglishWithThePlatformIcon) {
  auto env = testing::no_system_locale();
  testing::CapturedLog log("warn");
  testing::TestApp app;
  ASSERT_TRUE(setup_hook(app).has_value());

  auto tray = app.trays().tray_by_id("main");
  ASSERT_TRUE(tray);
  EXPECT_THAT(labels(tray->menu()), ElementsAre("show=Show Window", "quit=Quit"));
  // The hook leaves the icon option unset when the context has none, so no pixels reach the tray.
  EXPECT_EQ(app.headless_trays().icon("main")->rgba.size(), 0u);
  EXPECT_THAT(
      log.text(),
      HasSubstr("vantel_app_native_lib::shell] default app icon not found; tray will use the platform default icon"));
}

TEST(SetupHook, LogsStartAndEndWhenTheFilterAsksForInfo) {
  testing::CapturedLog log("info");
  testing::TestApp app;
  app.mutable_context().default_window_icon = small_icon();
  ASSERT_TRUE(setup_hook(app).has_value());
  const std::string text = log.text();
  EXPECT_THAT(text, HasSubstr("info vantel_app_native_lib] 澜序 Larkspan 启动中..."));
  EXPECT_THAT(text, HasSubstr("info vantel_app_native_lib] 澜序 Larkspan 启动完成"));
  EXPECT_LT(text.find("启动中"), text.find("启动完成"));
}

TEST(SetupHook, LogsOnlyErrorsWithoutAFilter) {
  testing::CapturedLog log("");
  testing::TestApp app;
  ASSERT_TRUE(setup_hook(app).has_value());
  // The hook has logged its info lines and, with no icon set, a warning; none of them may appear.
  // The error logged next shows that the capture itself works.
  EXPECT_EQ(log.text(), "");
  logging::error(logging::kAppTarget, "boom");
  EXPECT_THAT(log.text(), HasSubstr("error vantel_app_native_lib] boom"));
}

TEST(SetupHook, AFailedTrayEndsTheHookWithItsErrorAndNoCompletionLine) {
  testing::CapturedLog log("info");
  testing::TestApp app;
  // Takes the id "main" first, so the hook's own tray creation collides and it returns before its
  // completion line.
  ASSERT_TRUE(app.trays().create({"main", {}, {}, {}}).has_value());
  auto result = setup_hook(app);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "tray icon `main` already exists");
  EXPECT_THAT(log.text(), HasSubstr("启动中"));
  EXPECT_THAT(log.text(), Not(HasSubstr("启动完成")));
}

TEST(SetupHook, AStateRegisteredEarlierStaysInPlace) {
  testing::ScopedEnv env{{"LANGUAGE", "en_US"}};
  testing::TestApp app;
  auto earlier = std::make_shared<AppState>();
  (void)earlier->shell_locale.with([](ShellLocale& locale) { locale = ShellLocale::EsEs; }, 0);
  app.state().manage(earlier);
  ASSERT_TRUE(setup_hook(app).has_value());
  EXPECT_EQ(app.state().get<AppState>(), earlier);
  // The system locale is en_US, yet the labels are Spanish: manage keeps the earlier state, and
  // the hook builds the menu from the state it reads back, not from the locale it detected.
  EXPECT_THAT(labels(app.trays().tray_by_id("main")->menu()), ElementsAre("show=Mostrar ventana", "quit=Salir"));
}

TEST(TrayMenuEvents, QuitLogsAndExitsShowShowsAndFocusesOnly) {
  testing::CapturedLog log("info");
  testing::TestApp app;
  auto window = app.add_window("main");
  ASSERT_TRUE(setup_hook(app).has_value());

  // The choice travels through the on_menu_event callback the hook installed, so this covers the
  // wiring as well as the handler.
  ASSERT_TRUE(app.headless_trays().choose("main", "show"));
  EXPECT_THAT(window->actions(), ElementsAre("show", "set_focus"));
  EXPECT_TRUE(app.exit_codes().empty());

  ASSERT_TRUE(app.headless_trays().choose("main", "quit"));
  EXPECT_THAT(app.exit_codes(), ElementsAre(0));
  EXPECT_THAT(log.text(), HasSubstr("info vantel_app_native_lib::shell] user requested quit"));
  // Still the two actions from "show": quitting must not touch the window.
  EXPECT_THAT(window->actions(), ElementsAre("show", "set_focus"));
}

TEST(TrayMenuEvents, ShowWithoutAMainWindowAndUnknownItemsDoNothing) {
  testing::TestApp app;
  // Only a window with another label exists, so "show" must not fall back to it.
  auto other = app.add_window("settings");
  ASSERT_TRUE(setup_hook(app).has_value());
  handle_menu_event(app, "show");
  handle_menu_event(app, "bogus");
  EXPECT_TRUE(other->actions().empty());
  EXPECT_TRUE(app.exit_codes().empty());
}

}  // namespace
}  // namespace larkspan
