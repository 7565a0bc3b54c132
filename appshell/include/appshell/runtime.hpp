// The task runtime: worker threads for tasks, a separate pool for blocking work, and the hand-over
// of work to the GTK main thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <cstddef>

namespace appshell {

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Runs `task` on a worker thread; the caller keeps no handle.
  virtual void spawn(std::function<void()> task) = 0;

  // Runs `work` on the blocking pool (a fixed set of threads, never a worker thread) and then `then`
  // on a worker thread with its outcome. A throwing `work` yields "task panicked: <message>"; work
  // that finds the pool's queue full is refused at once ("task was refused: ..."), and work still
  // queued when the runtime ends is cancelled ("task was cancelled").
  virtual void spawn_blocking(std::function<void()> work,
                              std::function<void(std::expected<void, std::string>)> then) = 0;

  // Runs `fn` on the GTK main thread (at once when already there); never waits.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Runs `fn` on the main thread and waits for it; must not be called from the main thread's own
  // callbacks that the main thread is waiting on (the main thread never waits on another thread).
  virtual void call_on_main(std::function<void()> fn) = 0;

  virtual bool on_main_thread() const = 0;
};

// How many threads each pool has and how much blocking work may wait for one of its threads.
struct PoolSizes {
  unsigned workers = 4;
  unsigned blocking_threads = 16;
  size_t blocking_queue = 256;
};

// Sizes from the machine: a few workers, and blocking threads for several waits per core (most blocking
// work sleeps on a socket or a child), with a queue some times longer than the pool.
PoolSizes pool_sizes_for_this_machine();

// Worker and blocking pools with a plain queue standing in for the main loop (tests, headless use):
// post_to_main runs on a dedicated "main" thread.
std::unique_ptr<Runtime> make_thread_pool_runtime(const PoolSizes& sizes = pool_sizes_for_this_machine());

// The same pools, with the main thread being the one that runs the default GLib main context.
// Call from the main thread before the loop runs.
std::unique_ptr<Runtime> make_gtk_runtime(const PoolSizes& sizes = pool_sizes_for_this_machine());

// One thread that runs jobs one after another in the order they were queued: a plugin's lane on the
// bridge, so that its calls keep their order without waiting behind another plugin's.
class SerialExecutor {
 public:
  explicit SerialExecutor(std::string name = "bridge");
  ~SerialExecutor();  // runs what is queued, then joins
  SerialExecutor(const SerialExecutor&) = delete;
  SerialExecutor& operator=(const SerialExecutor&) = delete;

  void post(std::function<void()> job);
  bool on_this_thread() const { return std::this_thread::get_id() == m_thread.get_id(); }

 private:
  void loop();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<std::function<void()>> m_jobs;
  bool m_stopping = false;
  std::string m_name;
  std::thread m_thread;
};

}  // namespace appshell
