#include "appshell/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include <spdlog/spdlog.h>

#include "appshell/runtime_pools.hpp"

namespace appshell {

std::string panic_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked: unknown error";
  }
}

std::string refused_text(std::string_view why) { return "task was refused: " + std::string(why); }

PoolSizes pool_sizes_for_this_machine() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  PoolSizes sizes;
  sizes.workers = std::clamp(cores, 2u, 8u);
  sizes.blocking_threads = std::clamp(cores * 4, 8u, 64u);
  sizes.blocking_queue = static_cast<size_t>(sizes.blocking_threads) * 16;
  return sizes;
}

unsigned threads_per_key(unsigned threads) { return std::clamp(threads / 2, 1u, 4u); }

namespace {

// Past this many tasks waiting for a worker something has gone badly wrong; refusing (and saying so)
// beats growing without end.
constexpr size_t kWorkerQueueLimit = 1u << 16;

QueueLimits blocking_limits(std::string name, unsigned threads, size_t waiting, unsigned per_key) {
  return QueueLimits{.name = std::move(name),
                     .threads = std::max(1u, threads),
                     .waiting = waiting,
                     .running_per_key = per_key,
                     .waiting_per_key = std::max<size_t>(1, waiting / 4),
                     .drain_at_end = false};
}

}  // namespace

WorkerPools::WorkerPools(const PoolSizes& sizes)
    : m_workers(QueueLimits{.name = "the worker pool",
                            .threads = std::max(1u, sizes.workers),
                            .waiting = kWorkerQueueLimit,
                            .drain_at_end = true}),
      m_blocking(blocking_limits("the blocking pool", sizes.blocking_threads, sizes.blocking_queue,
                                 threads_per_key(sizes.blocking_threads))),
      // One thread of the lane per followed process: one command may take half of the lane, not a few.
      m_long_waits(blocking_limits("the lane of long waits", sizes.long_wait_threads, sizes.long_wait_queue,
                                   std::max(1u, sizes.long_wait_threads / 2))) {}

void WorkerPools::spawn(std::function<void()> task) { m_workers.post(std::move(task)); }

void WorkerPools::stop() {
  // In the destructor's order: the blocking queues hand their last outcomes to the workers, which run
  // them before they stop.
  m_long_waits.stop();
  m_blocking.stop();
  m_workers.stop();
}

void WorkerPools::spawn_blocking(BlockingWork work) {
  // The outcome goes to a worker; `then` is shared by the two ways out (ran, or never started).
  auto then = std::make_shared<std::function<void(std::expected<void, std::string>)>>(std::move(work.then));
  auto hand_on = [this, then](std::expected<void, std::string> outcome) {
    if (*then) spawn([then, outcome = std::move(outcome)] { (*then)(outcome); });
  };
  QueuedJob job;
  job.key = std::move(work.key);
  job.deadline = work.deadline;
  job.run = [hand_on, run = std::move(work.work)] {
    std::expected<void, std::string> outcome;
    try {
      run();
    } catch (...) {
      outcome = std::unexpected(panic_text(std::current_exception()));
    }
    hand_on(std::move(outcome));
  };
  job.refuse = [hand_on](std::string text) { hand_on(std::unexpected(std::move(text))); };
  (work.long_wait ? m_long_waits : m_blocking).post(std::move(job));
}

namespace {

// Stands in for the GTK main loop: a single thread that takes posted work in order.
class ThreadPoolRuntime final : public PooledRuntime {
 public:
  explicit ThreadPoolRuntime(const PoolSizes& sizes)
      : PooledRuntime(sizes), m_main(QueueLimits{.name = "the main thread", .threads = 1, .waiting = 1u << 16}) {}
  bool on_main_thread() const override { return m_main.on_this_queue(); }

 private:
  void enqueue_on_main(std::function<void()> fn) override { m_main.post(std::move(fn)); }

  WorkQueue m_main;
};

}  // namespace

std::unique_ptr<Runtime> make_thread_pool_runtime(const PoolSizes& sizes) {
  return std::make_unique<ThreadPoolRuntime>(sizes);
}

}  // namespace appshell
