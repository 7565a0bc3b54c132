#include <mutex>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "appshell/desktop.hpp"
#include "base/error.hpp"

namespace appshell {

namespace {

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(const std::string& app_name) { notify_init(app_name.c_str()); }
  ~LibnotifyNotifier() override { notify_uninit(); }

  std::expected<void, std::string> show(const Notification& notification) override {
    // One at a time: libnotify keeps global state and talks to the bus synchronously.
    std::lock_guard lock(m_mutex);
    NotifyNotification* note = notify_notification_new(
        notification.title.c_str(), notification.body.empty() ? nullptr : notification.body.c_str(), nullptr);
    GError* error = nullptr;
    gboolean shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (!shown)
      return std::unexpected(larkspan::to_wire(larkspan::make_error("notification_show_failed", take_message(error))));
    return {};
  }

 private:
  std::mutex m_mutex;
};

class DesktopOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
      return std::unexpected(larkspan::to_wire(larkspan::make_error("open_url_failed", take_message(error))));
    return {};
  }
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

std::unique_ptr<Opener> make_desktop_opener() { return std::make_unique<DesktopOpener>(); }

}  // namespace appshell
