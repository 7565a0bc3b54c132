// The worker pool and the blocking pool shared by the runtimes.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace appshell {

class WorkerPools {
 public:
  explicit WorkerPools(unsigned workers);
  ~WorkerPools();  // waits for running blocking work, runs queued tasks, joins the workers
  WorkerPools(const WorkerPools&) = delete;
  WorkerPools& operator=(const WorkerPools&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work, std::function<void(std::expected<void, std::string>)> then);

 private:
  void worker_loop();

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::condition_variable m_blocking_done;
  std::deque<std::function<void()>> m_tasks;
  unsigned m_blocking_running = 0;
  bool m_stopping = false;
  std::vector<std::thread> m_workers;
};

}  // namespace appshell
