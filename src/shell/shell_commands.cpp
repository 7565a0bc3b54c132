#include "shell/shell_commands.hpp"

#include "appshell/plugin_support.hpp"
#include "base/error.hpp"
#include "shell/shell_locale.hpp"
#include "shell/tray_menu.hpp"
#include "state/app_state.hpp"

namespace larkspan {
namespace {

// The setup hook registers AppState before any command can arrive; without it the command answers as
// every other command that needs the state does.
std::expected<std::shared_ptr<AppState>, std::string> app_state(appshell::App& app, std::string_view command) {
  auto state = app.state().get<AppState>();
  if (!state) return std::unexpected(state_missing_text(command));
  return state;
}

}  // namespace

std::expected<appshell::Json, std::string> get_shell_locale(appshell::App& app) {
  auto state = app_state(app, "get_shell_locale");
  if (!state) return std::unexpected(state.error());
  auto locale = current_shell_locale(**state);
  if (!locale) return std::unexpected(locale.error());
  return appshell::Json(std::string(shell_locale_code(*locale)));
}

std::expected<appshell::Json, std::string> set_shell_locale(appshell::App& app, const std::string& locale) {
  auto state = app_state(app, "set_shell_locale");
  if (!state) return std::unexpected(state.error());
  ShellLocale parsed = parse_shell_locale(locale);
  auto stored =
      (*state)->shell_locale.with([parsed](ShellLocale& value) { value = parsed; }, std::string(kShellLocalePoisoned));
  if (!stored) return std::unexpected(stored.error());
  auto current = current_shell_locale(**state);
  if (!current) return std::unexpected(current.error());

  // No lock is held from here on: building and setting the menu may wait for the main thread.
  auto menu = build_tray_menu(app, *current);
  if (!menu) return std::unexpected(to_wire(make_error("shell_tray_menu_build_failed", menu.error())));
  auto tray = app.trays().tray_by_id(kTrayId);
  if (!tray) return std::unexpected(std::string("shell_tray_not_found"));
  if (auto set = tray->set_menu(*menu); !set)
    return std::unexpected(to_wire(make_error("shell_tray_menu_update_failed", set.error())));
  return appshell::Json{{"ok", true}, {"locale", std::string(shell_locale_code(*current))}};
}

}  // namespace larkspan
