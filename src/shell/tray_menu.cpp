#include "shell/tray_menu.hpp"

#include "base/logging.hpp"

namespace larkspan {

TrayLabels tray_labels(ShellLocale locale) {
  switch (locale) {
    case ShellLocale::ZhCn: return {"显示窗口", "退出"};
    case ShellLocale::FrFr: return {"Afficher la fenetre", "Quitter"};
    case ShellLocale::EsEs: return {"Mostrar ventana", "Salir"};
    case ShellLocale::EnUs: break;
  }
  return {"Show Window", "Quit"};
}

std::expected<appshell::Menu, std::string> build_tray_menu(appshell::App&, ShellLocale locale) {
  // The menu is a plain description here; the tray host turns it into widgets when it is set.
  TrayLabels labels = tray_labels(locale);
  return appshell::Menu{{{kShowItemId, labels.show}, {kQuitItemId, labels.quit}}};
}

void handle_menu_event(appshell::App& app, const std::string& item_id) {
  if (item_id == kQuitItemId) {
    logging::info(logging::kShellTarget, "user requested quit");
    app.exit(0);
  } else if (item_id == kShowItemId) {
    // Shown and focused only: a minimised window stays minimised, as the user left it.
    if (auto window = main_window(app)) {
      window->show();
      window->set_focus();
    }
  }
}

std::shared_ptr<appshell::Window> main_window(appshell::App& app) { return app.window(kMainWindowLabel); }

}  // namespace larkspan
