// The tray icon's two-item menu, its handler, and the lookup of the main window.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "appshell/app.hpp"
#include "shell/shell_locale.hpp"

namespace larkspan {

inline constexpr const char* kTrayId = "main";
inline constexpr const char* kMainWindowLabel = "main";
inline constexpr const char* kShowItemId = "show";
inline constexpr const char* kQuitItemId = "quit";

struct TrayLabels {
  const char* show;
  const char* quit;
};

TrayLabels tray_labels(ShellLocale locale);

// "show" then "quit", labelled for `locale`. Fails with the shell's menu error.
std::expected<appshell::Menu, std::string> build_tray_menu(appshell::App& app, ShellLocale locale);

// The tray icon's menu handler: "quit" ends the application, "show" shows and focuses the main window.
void handle_menu_event(appshell::App& app, const std::string& item_id);

// The window labelled "main", or nothing.
std::shared_ptr<appshell::Window> main_window(appshell::App& app);

}  // namespace larkspan
