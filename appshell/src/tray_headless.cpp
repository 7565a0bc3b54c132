/*
 * Keeps tray icons in memory, so menus can be set and items chosen without a desktop. The host
 * maps ids to trays under its own lock, and each tray guards its options with a second one. A
 * choice goes from host to tray to the menu handler, which runs with neither lock held. Trays
 * refer back to their host for the planned failure, so the host must outlive any use of set_menu.
 */
#include "appshell/tray.hpp"

namespace appshell {

class HeadlessTrayHost::HeadlessTray final : public TrayIcon {
 public:
  HeadlessTray(HeadlessTrayHost& host, TrayOptions options) : m_host(host), m_options(std::move(options)) {}

  std::string id() const override { return m_options.id; }

  std::expected<void, std::string> set_menu(const Menu& menu) override {
    {
      std::lock_guard lock(m_host.m_mutex);
      // The failure belongs to the host, so whichever tray sets a menu next consumes it and keeps
      // its old menu.
      if (m_host.m_next_failure) {
        std::string text = std::move(*m_host.m_next_failure);
        m_host.m_next_failure.reset();
        return std::unexpected(std::move(text));
      }
    }
    std::lock_guard lock(m_mutex);
    m_options.menu = menu;
    return {};
  }

  Menu menu() const override {
    std::lock_guard lock(m_mutex);
    return m_options.menu;
  }

  Icon icon() const {
    std::lock_guard lock(m_mutex);
    return m_options.icon;
  }

  bool choose(const std::string& item_id) const {
    MenuHandler handler;
    {
      std::lock_guard lock(m_mutex);
      bool found = false;
      for (const auto& item : m_options.menu.items) found = found || item.id == item_id;
      if (!found) return false;
      // Copied out so the handler runs unlocked and may call set_menu or menu on this tray without
      // deadlock.
      handler = m_options.on_menu_event;
    }
    if (handler) handler(item_id);
    return true;
  }

 private:
  HeadlessTrayHost& m_host;
  mutable std::mutex m_mutex;
  TrayOptions m_options;
};

std::expected<std::shared_ptr<TrayIcon>, std::string> HeadlessTrayHost::create(TrayOptions options) {
  std::lock_guard lock(m_mutex);
  if (m_icons.contains(options.id)) return std::unexpected("tray icon `" + options.id + "` already exists");
  // Copied first, because `options` is moved from before the map needs the key.
  std::string id = options.id;
  auto tray = std::make_shared<HeadlessTray>(*this, std::move(options));
  m_icons.emplace(id, tray);
  return tray;
}

std::shared_ptr<TrayIcon> HeadlessTrayHost::tray_by_id(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_icons.find(id);
  return it == m_icons.end() ? nullptr : it->second;
}

bool HeadlessTrayHost::remove(const std::string& id) {
  std::lock_guard lock(m_mutex);
  return m_icons.erase(id) > 0;
}

bool HeadlessTrayHost::choose(const std::string& id, const std::string& item_id) const {
  std::shared_ptr<HeadlessTray> tray;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_icons.find(id);
    if (it == m_icons.end()) return false;
    // The shared pointer keeps the tray alive even if its handler removes it from the host.
    tray = it->second;
  }
  return tray->choose(item_id);
}

std::optional<Icon> HeadlessTrayHost::icon(const std::string& id) const {
  std::lock_guard lock(m_mutex);
  auto it = m_icons.find(id);
  if (it == m_icons.end()) return std::nullopt;
  // Takes the tray's lock inside the host's; keep that order, and never take the host's lock while
  // holding a tray's.
  return it->second->icon();
}

void HeadlessTrayHost::fail_next_set_menu(std::string text) {
  // A second call before any set_menu replaces the first text; failures do not queue.
  std::lock_guard lock(m_mutex);
  m_next_failure = std::move(text);
}

}  // namespace appshell
