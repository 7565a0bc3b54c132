// Headless stand-ins of the platform pieces, and an application assembled from them the way the
// program starts (plugins initialised, configured windows created, then the setup hook), for tests.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "appshell/events.hpp"
#include "appshell/shell_app.hpp"

namespace appshell {

class HeadlessWindow final : public Window, public EventSink {
 public:
  explicit HeadlessWindow(std::string label) : m_label(std::move(label)) {}

  std::string label() const override { return m_label; }
  void show() override { record("show"); }
  void unminimize() override { record("unminimize"); }
  void set_focus() override { record("set_focus"); }
  void deliver(const Event& event) override;

  std::vector<std::string> actions() const;  // "show", "unminimize", "set_focus" in call order
  std::vector<Event> events() const;         // what reached the page, in order

 private:
  void record(std::string action);

  std::string m_label;
  mutable std::mutex m_mutex;
  std::vector<std::string> m_actions;
  std::vector<Event> m_events;
};

class HeadlessNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(const Notification& notification) override;
  std::vector<Notification> shown() const;
  void fail_with(std::string text);  // every later show() fails with `text`

 private:
  mutable std::mutex m_mutex;
  std::vector<Notification> m_shown;
  std::optional<std::string> m_failure;
};

class HeadlessOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;
  std::vector<std::string> opened() const;
  void fail_with(std::string text);  // every later open_url() fails with `text`

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_opened;
  std::optional<std::string> m_failure;
};

// A headless application: thread-pool runtime, HeadlessTrayHost, HeadlessNotifier, HeadlessOpener,
// a HeadlessWindow for each configured window with `create` set.
std::unique_ptr<ShellApp> make_headless_app(Context context, Builder builder);

// Start-up as the program does it: plugin build steps, configured windows, the setup hook.
std::expected<void, std::string> start_headless(ShellApp& app);

}  // namespace appshell
