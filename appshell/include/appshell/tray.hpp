// The two TrayHost implementations: the desktop one (an indicator item with a menu exported on the
// session bus) and a headless one that keeps the icons in memory for tests and display-less runs.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "appshell/platform.hpp"
#include "appshell/runtime.hpp"

namespace appshell {

// Tray icons of the desktop. GTK work runs on the main thread: calls from other threads are handed
// to it through `runtime` and awaited. `runtime` must outlive the host.
std::unique_ptr<TrayHost> make_gtk_tray_host(Runtime& runtime);

class HeadlessTrayHost final : public TrayHost {
 public:
  std::expected<std::shared_ptr<TrayIcon>, std::string> create(TrayOptions options) override;
  std::shared_ptr<TrayIcon> tray_by_id(const std::string& id) const override;

  // What the user would do or see.
  bool remove(const std::string& id);
  bool choose(const std::string& id, const std::string& item_id) const;  // false: no such icon or item
  std::optional<Icon> icon(const std::string& id) const;                 // nothing: no such icon

  // Makes the next set_menu on any icon fail with `text`.
  void fail_next_set_menu(std::string text);

 private:
  class HeadlessTray;
  mutable std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<HeadlessTray>> m_icons;
  std::optional<std::string> m_next_failure;
};

}  // namespace appshell
