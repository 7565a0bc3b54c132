/*
 * Shows desktop notifications through libnotify and opens URLs with the desktop's default handler.
 * Both return a failure as a wire-form error that carries GLib's message, and callers get them
 * only as interfaces from the two factory functions.
 */
#include <mutex>

#include <gio/gio.h>
#include <libnotify/notify.h>

#include "appshell/desktop.hpp"
#include "base/error.hpp"
#include "base/glib_handles.hpp"

namespace appshell {

namespace {

using larkspan::GErrorPtr;
using larkspan::message_of;
using larkspan::out;

class LibnotifyNotifier final : public Notifier {
 public:
  // notify_init and notify_uninit act on the whole process, so only one notifier should live at a
  // time.
  explicit LibnotifyNotifier(const std::string& app_name) { notify_init(app_name.c_str()); }
  ~LibnotifyNotifier() override { notify_uninit(); }

  std::expected<void, std::string> show(const Notification& notification) override {
    // One at a time: libnotify keeps global state and talks to the bus synchronously.
    std::lock_guard lock(m_mutex);
    // An empty body is passed as null, which libnotify takes as a notification with a summary
    // alone.
    auto note = larkspan::adopt(notify_notification_new(
        notification.title.c_str(), notification.body.empty() ? nullptr : notification.body.c_str(), nullptr));
    GErrorPtr error;
    if (!notify_notification_show(note.get(), out(error)))
      return std::unexpected(larkspan::to_wire(larkspan::make_error("notification_show_failed", message_of(error))));
    return {};
  }

 private:
  std::mutex m_mutex;
};

class DesktopOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override {
    GErrorPtr error;
    // Success means that a handler was launched, not that it could show the URL.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, out(error)))
      return std::unexpected(larkspan::to_wire(larkspan::make_error("open_url_failed", message_of(error))));
    return {};
  }
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& app_name) {
  return std::make_unique<LibnotifyNotifier>(app_name);
}

std::unique_ptr<Opener> make_desktop_opener() { return std::make_unique<DesktopOpener>(); }

}  // namespace appshell
