#include "lib/setup_hook.hpp"

#include "agent/home.hpp"
#include "base/logging.hpp"
#include "shell/shell_locale.hpp"
#include "shell/tray_menu.hpp"
#include "state/app_state.hpp"

namespace larkspan {

std::expected<void, std::string> setup_hook(appshell::App& app) {
  logging::install_console_logger();
  logging::info(logging::kAppTarget, "澜序 Larkspan 启动中...");
  // A writer of config.json killed mid-write leaves a temporary copy that may hold the device token.
  agent::remove_leftover_config_temps(agent::agent_home_dir());

  auto fresh = std::make_shared<AppState>();
  ShellLocale detected = detect_system_locale();
  // Nothing else holds the new state yet, so this cannot find the lock poisoned.
  (void)fresh->shell_locale.with([detected](ShellLocale& locale) { locale = detected; },
                                 std::string(kShellLocalePoisoned));
  app.state().manage(std::move(fresh));  // a state registered earlier stays in place

  auto state = app.state().get<AppState>();
  auto locale = current_shell_locale(*state);
  if (!locale) return std::unexpected(locale.error());
  auto menu = build_tray_menu(app, *locale);
  if (!menu) return std::unexpected(menu.error());

  appshell::TrayOptions options;
  options.id = kTrayId;
  options.menu = std::move(*menu);
  options.on_menu_event = [&app](const std::string& item_id) { handle_menu_event(app, item_id); };
  const appshell::Icon& icon = app.context().default_window_icon;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.empty()) {
    logging::warn(logging::kShellTarget, "default app icon not found; tray will use the platform default icon");
  } else {
    options.icon = icon;
  }
  auto tray = app.trays().create(std::move(options));
  if (!tray) return std::unexpected(tray.error());
  // The host keeps the icon under its id; nothing here holds on to it.
  tray->reset();

  logging::info(logging::kAppTarget, "澜序 Larkspan 启动完成");
  return {};
}

}  // namespace larkspan
