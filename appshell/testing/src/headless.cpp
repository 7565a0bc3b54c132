/*
 * Records what is asked of the fake windows, notifier and opener, and assembles an application
 * around them. Each fake guards its lists with its own mutex and returns copies, so a test can
 * read while other threads call. An application comes from make_headless_app first and is then
 * passed to start_headless, which creates its windows.
 */
#include "appshell/testing/headless.hpp"

#include "appshell/tray.hpp"

namespace appshell {

void HeadlessWindow::record(std::string action) {
  std::lock_guard lock(m_mutex);
  m_actions.push_back(std::move(action));
}

void HeadlessWindow::deliver(const Event& event) {
  std::lock_guard lock(m_mutex);
  m_events.push_back(event);
}

std::vector<std::string> HeadlessWindow::actions() const {
  std::lock_guard lock(m_mutex);
  return m_actions;
}

std::vector<Event> HeadlessWindow::events() const {
  std::lock_guard lock(m_mutex);
  return m_events;
}

std::expected<void, std::string> HeadlessNotifier::show(const Notification& notification) {
  std::lock_guard lock(m_mutex);
  // A refused notification is not added to shown(), and the failure stays for the life of the
  // object.
  if (m_failure) return std::unexpected(*m_failure);
  m_shown.push_back(notification);
  return {};
}

std::vector<Notification> HeadlessNotifier::shown() const {
  std::lock_guard lock(m_mutex);
  return m_shown;
}

void HeadlessNotifier::fail_with(std::string text) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(text);
}

std::expected<void, std::string> HeadlessOpener::open_url(const std::string& url) {
  std::lock_guard lock(m_mutex);
  if (m_failure) return std::unexpected(*m_failure);
  m_opened.push_back(url);
  return {};
}

void HeadlessOpener::fail_with(std::string text) {
  std::lock_guard lock(m_mutex);
  m_failure = std::move(text);
}

std::vector<std::string> HeadlessOpener::opened() const {
  std::lock_guard lock(m_mutex);
  return m_opened;
}

std::unique_ptr<ShellApp> make_headless_app(Context context, Builder builder) {
  Backends backends{make_thread_pool_runtime(), std::make_unique<HeadlessTrayHost>(),
                    std::make_unique<HeadlessNotifier>(), std::make_unique<HeadlessOpener>()};
  return std::make_unique<ShellApp>(std::move(context), std::move(builder), std::move(backends));
}

std::expected<void, std::string> start_headless(ShellApp& app) {
  // A failed plugin step ends the start before any window exists or the setup hook runs.
  if (auto built = app.init_plugins(); !built) return built;
  for (const auto& config : app.context().config.windows) {
    if (!config.create) continue;
    auto window = std::make_shared<HeadlessWindow>(config.label);
    // One object is registered twice: the application finds it as a window, and the event hub
    // holds it as a sink.
    app.add_window(window);
    app.event_hub().add(window);
  }
  // Runs last so the hook can already find the windows.
  return app.run_setup();
}

}  // namespace appshell
