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
#include <exception>
#include <string_view>

#include "appshell/work_queue.hpp"

namespace appshell {

// What the runtime says of work that ended without an outcome: it threw ("task panicked: <message>"),
// was cancelled before it ran ("task was cancelled"), or was refused a thread ("task was refused: <why>").
std::string panic_text(std::exception_ptr error);
inline constexpr std::string_view kCancelledText = "task was cancelled";
std::string refused_text(std::string_view why);

// One piece of blocking work and how it waits for a thread.
struct BlockingWork {
  std::function<void()> work;
  // Runs on a worker thread with the outcome: done, or the runtime's text when the work threw, was
  // refused or cancelled.
  std::function<void(std::expected<void, std::string>)> then;
  // Work of one key (a command's name) holds at most a few threads at once; the rest of it waits its
  // turn or, past a few waiting, is refused at once.
  std::string key;
  // Counted from the request's arrival: work that no thread has taken by then is refused unstarted.
  QueueClock::time_point deadline = QueueClock::time_point::max();
  // A wait that may last minutes: it runs on a lane of its own and never holds a thread of the
  // blocking pool, which clipboard, file and approval calls need.
  bool long_wait = false;
};

class Runtime {
 public:
  virtual ~Runtime() = default;

  // Runs `task` on a worker thread; the caller keeps no handle.
  virtual void spawn(std::function<void()> task) = 0;

  // Runs the work on the blocking pool (or the lane of long waits), never on a worker thread, and
  // then its `then` on a worker thread with its outcome. A throwing work yields "task panicked:
  // <message>"; work that cannot wait is refused ("task was refused: ..."), and work still queued
  // when the runtime ends is cancelled ("task was cancelled").
  virtual void spawn_blocking(BlockingWork work) = 0;
  void spawn_blocking(std::function<void()> work, std::function<void(std::expected<void, std::string>)> then) {
    spawn_blocking(BlockingWork{std::move(work), std::move(then)});
  }

  // Runs `fn` on the GTK main thread (at once when already there); never waits.
  virtual void post_to_main(std::function<void()> fn) = 0;

  // Runs `fn` on the main thread and waits for it; must not be called from the main thread's own
  // callbacks that the main thread is waiting on (the main thread never waits on another thread).
  virtual void call_on_main(std::function<void()> fn) = 0;

  virtual bool on_main_thread() const = 0;

  // The program is quitting: the pools take no more work, what waits for a blocking thread is cancelled,
  // and the work under way (with the outcomes it hands to the workers) runs to its end before this
  // returns. Work blocked in a wait holds it as long as that wait lasts: end such waits first.
  virtual void stop() {}
};

// How many threads each pool has and how much work may wait for one of their threads.
struct PoolSizes {
  unsigned workers = 4;
  unsigned blocking_threads = 16;
  size_t blocking_queue = 256;
  // The lane of long waits (a process the page follows, a long tool run).
  unsigned long_wait_threads = 64;
  size_t long_wait_queue = 256;
};

// Sizes from the machine: a few workers, and blocking threads for several waits per core (most blocking
// work sleeps on a socket or a child), with a queue some times longer than the pool.
PoolSizes pool_sizes_for_this_machine();

// How many threads one key may hold in a pool of `threads`: a few, and never more than half.
unsigned threads_per_key(unsigned threads);

// Worker and blocking pools with a plain queue standing in for the main loop (tests, headless use):
// post_to_main runs on a dedicated "main" thread.
std::unique_ptr<Runtime> make_thread_pool_runtime(const PoolSizes& sizes = pool_sizes_for_this_machine());

// The same pools, with the main thread being the one that runs the default GLib main context.
// Call from the main thread before the loop runs.
std::unique_ptr<Runtime> make_gtk_runtime(const PoolSizes& sizes = pool_sizes_for_this_machine());

}  // namespace appshell
