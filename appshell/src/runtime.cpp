#include "appshell/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <optional>
#include <vector>

#include <spdlog/spdlog.h>

#include "appshell/runtime_pools.hpp"
#include "base/error.hpp"

namespace appshell {

namespace {

void run_guarded(const std::function<void()>& job, const char* where) {
  try {
    job();
  } catch (const std::exception& e) {
    spdlog::error("{} job failed: {}", where, e.what());
  } catch (...) {
    spdlog::error("{} job failed", where);
  }
}

}  // namespace

SerialExecutor::SerialExecutor(std::string name) : m_name(std::move(name)), m_thread([this] { loop(); }) {}

SerialExecutor::~SerialExecutor() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_cv.notify_all();
  if (m_thread.joinable()) {
    if (on_this_thread()) {
      m_thread.detach();  // destroyed by one of its own jobs; the loop ends once the queue is empty
    } else {
      m_thread.join();
    }
  }
}

void SerialExecutor::post(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_cv.notify_one();
}

void SerialExecutor::loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
      if (m_jobs.empty()) return;
      job = std::move(m_jobs.front());
      m_jobs.pop_front();
    }
    run_guarded(job, m_name.c_str());
  }
}

PoolSizes pool_sizes_for_this_machine() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  PoolSizes sizes;
  sizes.workers = std::clamp(cores, 2u, 8u);
  sizes.blocking_threads = std::clamp(cores * 4, 8u, 64u);
  sizes.blocking_queue = static_cast<size_t>(sizes.blocking_threads) * 16;
  return sizes;
}

WorkerPools::WorkerPools(const PoolSizes& sizes) : m_blocking_queue_limit(sizes.blocking_queue) {
  for (unsigned i = 0; i < std::max(1u, sizes.workers); ++i) m_workers.emplace_back([this] { worker_loop(); });
  for (unsigned i = 0; i < std::max(1u, sizes.blocking_threads); ++i)
    m_blocking.emplace_back([this] { blocking_loop(); });
}

WorkerPools::~WorkerPools() {
  // Blocking jobs hand their outcome to the workers, so they end before the workers do.
  std::deque<BlockingJob> cancelled;
  {
    std::lock_guard lock(m_mutex);
    m_blocking_stopping = true;
    cancelled.swap(m_blocking_jobs);
  }
  m_blocking_cv.notify_all();
  for (auto& job : cancelled) {
    if (job.then) spawn([then = std::move(job.then)] { then(std::unexpected(std::string(larkspan::kCancelledText))); });
  }
  for (auto& thread : m_blocking) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_cv.notify_all();
  for (auto& worker : m_workers) {
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void WorkerPools::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(m_mutex);
    m_tasks.push_back(std::move(task));
  }
  m_cv.notify_one();
}

void WorkerPools::spawn_blocking(std::function<void()> work,
                                 std::function<void(std::expected<void, std::string>)> then) {
  std::optional<std::string> refused;
  {
    std::lock_guard lock(m_mutex);
    if (m_blocking_stopping) {
      refused = std::string(larkspan::kCancelledText);
    } else if (m_blocking_jobs.size() >= m_blocking_queue_limit) {
      refused = larkspan::refused_text("the blocking pool is busy (" + std::to_string(m_blocking.size()) +
                                       " running, " + std::to_string(m_blocking_jobs.size()) + " waiting)");
    } else {
      m_blocking_jobs.push_back(BlockingJob{std::move(work), std::move(then)});
    }
  }
  if (refused) {
    spdlog::warn("blocking work refused: {}", *refused);
    if (then) spawn([then = std::move(then), text = std::move(*refused)] { then(std::unexpected(text)); });
    return;
  }
  m_blocking_cv.notify_one();
}

void WorkerPools::blocking_loop() {
  for (;;) {
    BlockingJob job;
    {
      std::unique_lock lock(m_mutex);
      m_blocking_cv.wait(lock, [this] { return m_blocking_stopping || !m_blocking_jobs.empty(); });
      if (m_blocking_jobs.empty()) return;
      job = std::move(m_blocking_jobs.front());
      m_blocking_jobs.pop_front();
    }
    std::expected<void, std::string> outcome;
    try {
      job.work();
    } catch (...) {
      outcome = std::unexpected(larkspan::panic_text(std::current_exception()));
    }
    if (job.then) spawn([then = std::move(job.then), outcome = std::move(outcome)] { then(outcome); });
  }
}

void WorkerPools::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(m_mutex);
      m_cv.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
      if (m_tasks.empty()) return;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    run_guarded(task, "worker");
  }
}

namespace {

// Stands in for the GTK main loop: a single thread that takes posted work in order.
class ThreadPoolRuntime final : public PooledRuntime {
 public:
  explicit ThreadPoolRuntime(const PoolSizes& sizes) : PooledRuntime(sizes), m_main("main") {}
  bool on_main_thread() const override { return m_main.on_this_thread(); }

 private:
  void enqueue_on_main(std::function<void()> fn) override { m_main.post(std::move(fn)); }

  SerialExecutor m_main;
};

}  // namespace

std::unique_ptr<Runtime> make_thread_pool_runtime(const PoolSizes& sizes) {
  return std::make_unique<ThreadPoolRuntime>(sizes);
}

}  // namespace appshell
