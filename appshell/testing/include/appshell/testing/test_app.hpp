// A small application for tests of the shell pieces: headless tray, recording windows and events,
// and a runtime whose "main thread" is a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "appshell/app.hpp"
#include "appshell/testing/headless.hpp"
#include "appshell/tray.hpp"
#include "base/testing/captured_log.hpp"
#include "base/testing/scoped_env.hpp"

namespace larkspan::testing {

struct EmittedEvent {
  std::string name;
  appshell::Json payload;
};

// Keeps what is emitted in a list and delivers it nowhere, so a window added to TestApp sees none
// of it.
class RecordingEvents final : public appshell::EventBus {
 public:
  void emit(const std::string& event, const appshell::Json& payload) override {
    std::lock_guard lock(m_mutex);
    // Tested before the append: a failing emit throws and leaves no record. Nothing clears the
    // failure once it is set.
    if (m_failure) throw std::runtime_error(*m_failure);
    m_events.push_back({event, payload});
  }
  // The target label is dropped, so a recorded event does not tell whether it was broadcast or
  // aimed at one window.
  void emit_to(const std::string&, const std::string& event, const appshell::Json& payload) override {
    emit(event, payload);
  }
  void fail_with(std::string text) {
    std::lock_guard lock(m_mutex);
    m_failure = std::move(text);
  }
  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_failure;
  std::vector<EmittedEvent> m_events;
};

// post_to_main runs work in order on one dedicated thread, standing in for the GTK main loop.
class MainThreadRuntime final : public appshell::Runtime {
 public:
  MainThreadRuntime() : m_thread([this] { loop(); }) {}
  ~MainThreadRuntime() override {
    {
      std::lock_guard lock(m_mutex);
      // Set under the lock, so the loop cannot test the flag, miss the change and then sleep
      // through the notify.
      m_stopping = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  void spawn(std::function<void()> task) override { post_to_main(std::move(task)); }
  // Both halves run on the calling thread before this returns; the continuation is not moved to
  // the main thread.
  void spawn_blocking(appshell::BlockingWork work) override {
    work.work();
    work.then({});
  }
  void post_to_main(std::function<void()> fn) override {
    // Work posted from the main thread runs at once, ahead of what is queued. If A posts B while C
    // waits, B runs inside A and C follows.
    if (on_main_thread()) return fn();
    {
      std::lock_guard lock(m_mutex);
      m_queue.push_back(std::move(fn));
    }
    m_cv.notify_all();
  }
  void call_on_main(std::function<void()> fn) override {
    // Waiting here on the main thread would block the one thread able to run `fn`, so it is called
    // directly.
    if (on_main_thread()) return fn();
    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    post_to_main([&] {
      fn();
      // Held through the notify: the waiter cannot return and destroy these locals, captured by
      // reference, while the main thread still uses them.
      std::lock_guard lock(done_mutex);
      done = true;
      done_cv.notify_all();
    });
    std::unique_lock lock(done_mutex);
    done_cv.wait(lock, [&] { return done; });
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == m_thread.get_id(); }
  std::thread::id main_thread_id() const { return m_thread.get_id(); }

 private:
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
        // Stopping counts only once the queue is empty. With two jobs left at destruction, both
        // run and the third pass returns.
        if (m_queue.empty()) return;
        fn = std::move(m_queue.front());
        m_queue.pop_front();
      }
      // Called without the lock, so other threads can keep posting while a job runs.
      fn();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_queue;
  bool m_stopping = false;
  // Declared last because the thread starts in the constructor and uses the mutex, condition and
  // queue at once.
  std::thread m_thread;
};

class NoNotifier final : public appshell::Notifier {
 public:
  std::expected<void, std::string> show(const appshell::Notification&) override { return {}; }
};

class NoOpener final : public appshell::Opener {
 public:
  std::expected<void, std::string> open_url(const std::string&) override { return {}; }
};

// Hands out the fakes through the App interface and owns them all.
class TestApp final : public appshell::App {
 public:
  const appshell::Context& context() const override { return m_context; }
  appshell::StateStore& state() override { return m_state; }
  appshell::EventBus& events() override { return m_events; }
  appshell::Runtime& runtime() override { return m_runtime; }
  appshell::TrayHost& trays() override { return m_trays; }
  appshell::Notifier& notifier() override { return m_notifier; }
  appshell::Opener& opener() override { return m_opener; }
  std::shared_ptr<appshell::Window> window(const std::string& label) const override {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second;
  }
  // Only notes the code; the process and the runtime carry on.
  void exit(int code) override {
    std::lock_guard lock(m_mutex);
    m_exit_codes.push_back(code);
  }

  // Adding a label again replaces the window in the map, while earlier holders keep the old one
  // alive. The map is not under m_mutex, so add windows before other threads look them up.
  std::shared_ptr<appshell::HeadlessWindow> add_window(const std::string& label) {
    auto window = std::make_shared<appshell::HeadlessWindow>(label);
    m_windows[label] = window;
    return window;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard lock(m_mutex);
    return m_exit_codes;
  }

  appshell::Context& mutable_context() { return m_context; }
  RecordingEvents& recorded_events() { return m_events; }
  appshell::HeadlessTrayHost& headless_trays() { return m_trays; }

 private:
  appshell::Context m_context;
  appshell::StateStore m_state;
  RecordingEvents m_events;
  // Destroyed before the context, state and events declared above it, so work drained by its
  // destructor can still use those.
  MainThreadRuntime m_runtime;
  appshell::HeadlessTrayHost m_trays;
  NoNotifier m_notifier;
  NoOpener m_opener;
  std::map<std::string, std::shared_ptr<appshell::HeadlessWindow>> m_windows;
  // Guards m_exit_codes alone.
  mutable std::mutex m_mutex;
  std::vector<int> m_exit_codes;
};

}  // namespace larkspan::testing
