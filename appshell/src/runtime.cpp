#include "appshell/runtime.hpp"

#include <atomic>
#include <exception>
#include <future>
#include <vector>

#include <spdlog/spdlog.h>

#include "appshell/runtime_pools.hpp"

namespace appshell {

namespace {

std::string panic_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked: unknown error";
  }
}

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

WorkerPools::WorkerPools(unsigned workers) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i) m_workers.emplace_back([this] { worker_loop(); });
}

WorkerPools::~WorkerPools() {
  {
    std::unique_lock lock(m_mutex);
    // Blocking jobs hand their outcome to the workers, so they must end before the workers do.
    m_blocking_done.wait(lock, [this] { return m_blocking_running == 0; });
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
  {
    std::lock_guard lock(m_mutex);
    ++m_blocking_running;
  }
  std::thread([this, work = std::move(work), then = std::move(then)]() mutable {
    std::expected<void, std::string> outcome;
    try {
      work();
    } catch (...) {
      outcome = std::unexpected(panic_text(std::current_exception()));
    }
    if (then) spawn([then = std::move(then), outcome]() mutable { then(std::move(outcome)); });
    {
      std::lock_guard lock(m_mutex);
      --m_blocking_running;
    }
    m_blocking_done.notify_all();
  }).detach();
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
  explicit ThreadPoolRuntime(unsigned workers) : PooledRuntime(workers), m_main("main") {}
  bool on_main_thread() const override { return m_main.on_this_thread(); }

 private:
  void enqueue_on_main(std::function<void()> fn) override { m_main.post(std::move(fn)); }

  SerialExecutor m_main;
};

}  // namespace

std::unique_ptr<Runtime> make_thread_pool_runtime(unsigned workers) {
  return std::make_unique<ThreadPoolRuntime>(workers);
}

}  // namespace appshell
