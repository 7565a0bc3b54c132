// The one queue behind the worker pool, the blocking pool, the lane of long waits and each plugin's
// lane: a bounded number of threads, a bounded number of jobs waiting for one, and a refusal in words
// for a job that cannot wait (the queue is full, its kind already waits too often, its deadline passed).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace appshell {

using QueueClock = std::chrono::steady_clock;

struct QueueLimits {
  std::string name;      // says whose queue refused: "the blocking pool"
  unsigned threads = 1;  // started as work arrives, at most this many
  size_t waiting = 256;  // jobs waiting for a thread; more are refused at once
  // Jobs of one key (one command) hold at most this many threads at once and at most this many wait;
  // 0 sets no limit of its own. One hung tool then cannot take every thread or the whole queue.
  unsigned running_per_key = 0;
  size_t waiting_per_key = 0;
  // At the end: run what waits (true), or cancel it (false).
  bool drain_at_end = true;
};

struct QueuedJob {
  std::function<void()> run;
  // Called instead of `run`, with the runtime's text, when the job never starts: refused when posted,
  // its deadline passed while it waited, or cancelled at the queue's end. Runs on the posting thread or
  // on one of the queue's own; keep it short (hand the answer on).
  std::function<void(std::string)> refuse;
  std::string key;
  QueueClock::time_point deadline = QueueClock::time_point::max();  // must have started by then
};

class WorkQueue {
 public:
  explicit WorkQueue(QueueLimits limits);
  // Stops taking work; runs or cancels what waits (see QueueLimits), lets running jobs finish, joins.
  // Once stopped, a post is cancelled at once. A second call finds nothing left to do.
  void stop();
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  void post(QueuedJob job);
  void post(std::function<void()> run) { post(QueuedJob{std::move(run), nullptr, {}, QueueClock::time_point::max()}); }
  bool on_this_queue() const;

 private:
  void loop();
  void sweep();
  // The first waiting job whose key may take a thread now; end() when none may.
  std::deque<QueuedJob>::iterator runnable();
  std::vector<QueuedJob> take_expired(QueueClock::time_point now);
  void start_thread();  // with m_mutex held

  const QueueLimits m_limits;
  mutable std::mutex m_mutex;
  std::condition_variable m_cv;
  std::condition_variable m_sweep_cv;
  std::deque<QueuedJob> m_waiting;
  std::map<std::string, unsigned> m_running_by_key;
  std::map<std::string, size_t> m_waiting_by_key;
  unsigned m_running = 0;
  unsigned m_idle = 0;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
  std::thread m_sweeper;  // refuses jobs whose deadline passed while every thread was busy
};

}  // namespace appshell
