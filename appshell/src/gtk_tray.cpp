// Tray icons as indicator items: the menu is exported on the session bus, and the host (a panel)
// shows it on any click on the icon; there are no click events on the icon itself.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "appshell/tray.hpp"
#include "appshell/tray_folders.hpp"
#include "base/glib_handles.hpp"

namespace appshell {
namespace {

using larkspan::GErrorPtr;
using larkspan::GObjectPtr;

// Where icon files go: the indicator takes icons only as files. A folder of ours (0700).
std::filesystem::path icon_dir() { return own_tray_folder(); }

// Writes `icon` as a PNG under a name never used before (the indicator caches icons by name).
std::expected<std::filesystem::path, std::string> write_icon(const Icon& icon) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path dir = icon_dir();
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return std::unexpected("cannot create " + dir.string() + ": " + error.message());
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, error);
  if (icon.rgba.size() != size_t(icon.width) * icon.height * 4)
    return std::unexpected(std::string("malformed tray icon"));
  auto pixbuf = larkspan::adopt(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width),
                                                         int(icon.height), int(icon.width * 4), nullptr, nullptr));
  std::filesystem::path file = dir / ("icon-" + std::to_string(counter++) + ".png");
  GErrorPtr failure;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", larkspan::out(failure), nullptr))
    return std::unexpected("cannot write " + file.string() + ": " + failure->message);
  return file;
}

struct ActivateData {
  MenuHandler handler;
  std::string item_id;
};

class GtkTray final : public TrayIcon {
 public:
  GtkTray(Runtime& runtime, std::string id, MenuHandler handler)
      : m_runtime(runtime), m_id(std::move(id)), m_handler(std::move(handler)) {}

  ~GtkTray() override {
    // The indicator and its widgets belong to the main thread.
    // The closure must be copyable, so the reference travels bare and is taken back over there.
    AppIndicator* indicator = m_indicator.release();
    std::filesystem::path icon = m_icon_file;
    auto drop = [indicator, icon] {
      if (auto owned = GObjectPtr<AppIndicator>(indicator)) {
        app_indicator_set_status(owned.get(), APP_INDICATOR_STATUS_PASSIVE);
      }
      if (!icon.empty()) {
        std::error_code ignored;
        std::filesystem::remove(icon, ignored);
        std::filesystem::remove(icon.parent_path(), ignored);  // only once empty
      }
    };
    m_runtime.post_to_main(std::move(drop));
  }

  // Main thread only.
  std::expected<void, std::string> init(const Icon& icon, const Menu& menu) {
    std::string icon_name = "application-x-executable";  // the desktop's generic program icon
    std::filesystem::path theme_path;
    if (icon.width > 0 && icon.height > 0 && !icon.rgba.empty()) {
      auto file = write_icon(icon);
      if (!file) return std::unexpected(file.error());
      m_icon_file = *file;
      theme_path = file->parent_path();
      icon_name = file->stem().string();
    }
    std::string indicator_id = "larkspan-" + m_id;
    m_indicator.reset(
        theme_path.empty()
            ? app_indicator_new(indicator_id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS)
            : app_indicator_new_with_path(indicator_id.c_str(), icon_name.c_str(),
                                          APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme_path.c_str()));
    if (!m_indicator) return std::unexpected(std::string("cannot create the tray icon"));
    apply_menu(menu);
    app_indicator_set_status(m_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  std::string id() const override { return m_id; }

  std::expected<void, std::string> set_menu(const Menu& menu) override {
    std::expected<void, std::string> result;
    auto apply = [&] { result = apply_menu(menu); };
    if (m_runtime.on_main_thread()) {
      apply();
    } else {
      m_runtime.call_on_main(apply);
    }
    return result;
  }

  Menu menu() const override {
    std::lock_guard lock(m_mutex);
    return m_menu;
  }

 private:
  // Main thread only. The indicator takes its own reference to the menu and drops the old one.
  std::expected<void, std::string> apply_menu(const Menu& menu) {
    if (!m_indicator) return std::unexpected(std::string("the tray icon is gone"));
    GtkWidget* widget = gtk_menu_new();
    for (const auto& item : menu.items) {
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_signal_connect_data(
          entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            auto* activate = static_cast<ActivateData*>(data);
            if (activate->handler) activate->handler(activate->item_id);
          }),
          new ActivateData{m_handler, item.id},
          [](gpointer data, GClosure*) { delete static_cast<ActivateData*>(data); }, GConnectFlags(0));
      gtk_menu_shell_append(GTK_MENU_SHELL(widget), entry);
    }
    gtk_widget_show_all(widget);
    app_indicator_set_menu(m_indicator.get(), GTK_MENU(widget));
    std::lock_guard lock(m_mutex);
    m_menu = menu;
    return {};
  }

  Runtime& m_runtime;
  std::string m_id;
  MenuHandler m_handler;
  GObjectPtr<AppIndicator> m_indicator;
  std::filesystem::path m_icon_file;
  mutable std::mutex m_mutex;
  Menu m_menu;  // guarded by m_mutex: read from any thread
};

class GtkTrayHost final : public TrayHost {
 public:
  explicit GtkTrayHost(Runtime& runtime) : m_runtime(runtime) {}

  std::expected<std::shared_ptr<TrayIcon>, std::string> create(TrayOptions options) override {
    {
      std::lock_guard lock(m_mutex);
      if (m_icons.contains(options.id)) return std::unexpected("tray icon `" + options.id + "` already exists");
    }
    auto tray = std::make_shared<GtkTray>(m_runtime, options.id, std::move(options.on_menu_event));
    std::expected<void, std::string> made;
    auto init = [&] { made = tray->init(options.icon, options.menu); };
    if (m_runtime.on_main_thread()) {
      init();
    } else {
      m_runtime.call_on_main(init);
    }
    if (!made) return std::unexpected(made.error());
    std::lock_guard lock(m_mutex);
    m_icons.emplace(options.id, tray);
    return tray;
  }

  std::shared_ptr<TrayIcon> tray_by_id(const std::string& id) const override {
    std::lock_guard lock(m_mutex);
    auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second;
  }

 private:
  Runtime& m_runtime;
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<GtkTray>> m_icons;
};

}  // namespace

std::unique_ptr<TrayHost> make_gtk_tray_host(Runtime& runtime) {
  // What earlier runs left behind: their quits end the process before a tray's destructor runs.
  remove_ended_tray_folders();
  return std::make_unique<GtkTrayHost>(runtime);
}

}  // namespace appshell
