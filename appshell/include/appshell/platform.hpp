// The platform pieces the application sees, each an interface with a GTK/desktop implementation
// (gtk_*.cpp, webkit_*.cpp) and a headless one for tests (appshell/testing/src/headless.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace appshell {

using Json = nlohmann::json;

struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  bool operator==(const Icon&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
};

struct MenuItem {
  std::string id;  // reported to the menu handler when the item is chosen
  std::string label;
};

struct Menu {
  std::vector<MenuItem> items;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual std::string id() const = 0;
  virtual std::expected<void, std::string> set_menu(const Menu& menu) = 0;
  virtual Menu menu() const = 0;  // what the tray shows now
};

using MenuHandler = std::function<void(const std::string& item_id)>;

struct TrayOptions {
  std::string id;
  Icon icon;
  Menu menu;
  MenuHandler on_menu_event;
};

class TrayHost {
 public:
  virtual ~TrayHost() = default;
  virtual std::expected<std::shared_ptr<TrayIcon>, std::string> create(TrayOptions options) = 0;
  virtual std::shared_ptr<TrayIcon> tray_by_id(const std::string& id) const = 0;
};

struct Notification {
  std::string title;
  std::string body;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual std::expected<void, std::string> show(const Notification& notification) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands the address to the system's handler (the default browser for http and https); the error
  // says why nothing could be started.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// What a page is told when the opener could start nothing for its address (no browser, or one that
// would not start); the system's reason goes to the log.
inline constexpr std::string_view kBrowserUnavailable = "browser_unavailable";

}  // namespace appshell
