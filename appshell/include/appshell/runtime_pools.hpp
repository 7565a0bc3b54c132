// The worker pool and the blocking pool shared by the runtimes.
#pragma once

#include <expected>
#include <future>
#include <functional>
#include <mutex>
#include <string>

#include "appshell/runtime.hpp"
#include "appshell/work_queue.hpp"

namespace appshell {

class WorkerPools {
 public:
  explicit WorkerPools(const PoolSizes& sizes);
  // Members end in reverse order: the blocking queues cancel what waits (its `then` hears "task was
  // cancelled") and let running work finish while the workers still take the outcomes; the workers
  // then run what is queued.
  ~WorkerPools() = default;
  WorkerPools(const WorkerPools&) = delete;
  WorkerPools& operator=(const WorkerPools&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(BlockingWork work);
  // What the destructor does, while the object stays (Runtime::stop).
  void stop();

 private:
  WorkQueue m_workers;
  WorkQueue m_blocking;
  WorkQueue m_long_waits;
};

// A runtime over WorkerPools; subclasses say what the main thread is and how work reaches it.
class PooledRuntime : public Runtime {
 public:
  explicit PooledRuntime(const PoolSizes& sizes) : m_pools(sizes) {}

  void spawn(std::function<void()> task) override { m_pools.spawn(std::move(task)); }
  using Runtime::spawn_blocking;
  void spawn_blocking(BlockingWork work) override { m_pools.spawn_blocking(std::move(work)); }
  void stop() override { m_pools.stop(); }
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
