// The worker pool and the blocking pool shared by the runtimes.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <future>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appshell/runtime.hpp"

namespace appshell {

class WorkerPools {
 public:
  explicit WorkerPools(const PoolSizes& sizes);
  // Cancels blocking work still queued (its `then` hears "task was cancelled"), waits for running
  // blocking work, runs queued tasks, joins every thread.
  ~WorkerPools();
  WorkerPools(const WorkerPools&) = delete;
  WorkerPools& operator=(const WorkerPools&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work, std::function<void(std::expected<void, std::string>)> then);

 private:
  struct BlockingJob {
    std::function<void()> work;
    std::function<void(std::expected<void, std::string>)> then;
  };

  void worker_loop();
  void blocking_loop();

  const size_t m_blocking_queue_limit;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::condition_variable m_blocking_cv;
  std::deque<std::function<void()>> m_tasks;
  std::deque<BlockingJob> m_blocking_jobs;
  bool m_stopping = false;
  bool m_blocking_stopping = false;
  std::vector<std::thread> m_workers;
  std::vector<std::thread> m_blocking;
};

// A runtime over WorkerPools; subclasses say what the main thread is and how work reaches it.
class PooledRuntime : public Runtime {
 public:
  explicit PooledRuntime(const PoolSizes& sizes) : m_pools(sizes) {}

  void spawn(std::function<void()> task) override { m_pools.spawn(std::move(task)); }
  void spawn_blocking(std::function<void()> work, std::function<void(std::expected<void, std::string>)> then) override {
    m_pools.spawn_blocking(std::move(work), std::move(then));
  }
  void post_to_main(std::function<void()> fn) override {
    if (on_main_thread()) {
      fn();
      return;
    }
    enqueue_on_main(std::move(fn));
  }
  void call_on_main(std::function<void()> fn) override {
    if (on_main_thread()) {
      fn();
      return;
    }
    std::promise<void> done;
    enqueue_on_main([&] {
      fn();
      done.set_value();
    });
    done.get_future().wait();
  }

 protected:
  virtual void enqueue_on_main(std::function<void()> fn) = 0;

 private:
  WorkerPools m_pools;
};

}  // namespace appshell
