// The task runtime: worker threads for tasks, a separate pool for blocking work, and the hand-over
// of work to the GTK main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace appshell {

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Runs `task` on a worker thread; the caller keeps no handle.
  virtual void spawn(std::function<void()> task) = 0;

  // Runs `work` on the blocking pool (one thread per running piece of work, never a worker thread)
  // and then `then` on a worker thread with its outcome; a throwing `work` yields the failure text
  // ("task panicked: <message>").
  virtual void spawn_blocking(std::function<void()> work,
                              std::function<void(std::expected<void, std::string>)> then) = 0;

  // Runs `fn` on the GTK main thread (at once when already there); never waits.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Runs `fn` on the main thread and waits for it; must not be called from the main thread's own
  // callbacks that the main thread is waiting on (the main thread never waits on another thread).
  virtual void call_on_main(std::function<void()> fn) = 0;

  virtual bool on_main_thread() const = 0;
};

// Worker and blocking pools with a plain queue standing in for the main loop (tests, headless use):
// post_to_main runs on a dedicated "main" thread.
std::unique_ptr<Runtime> make_thread_pool_runtime(unsigned workers = 4);

}  // namespace appshell
