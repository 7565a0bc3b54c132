/*
 * Runs posted jobs on worker threads that are started as demand grows, up to a limit, with caps on
 * how many jobs may wait and, per key, on how many may wait or run. A posted job is either refused
 * at once or joins one waiting list, from which workers take the first job whose key has room. A
 * separate sweeper thread refuses jobs whose deadline passes while every worker is busy. One mutex
 * guards the list and its counts, while jobs and refusal callbacks run without it.
 */
#include "appshell/work_queue.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "appshell/runtime.hpp"

namespace appshell {

namespace {

// Set once by each worker in loop(). It stays null on other threads, the sweeper included, so
// on_this_queue() is false there.
thread_local const WorkQueue* current_queue = nullptr;

void refuse(QueuedJob& job, const std::string& text) {
  if (!job.refuse) return;
  try {
    // The callback runs on worker and sweeper threads and under the destructor, where an escaping
    // exception would end the process.
    job.refuse(text);
  } catch (...) {
    spdlog::error("a refused job's answer failed: {}", panic_text(std::current_exception()));
  }
}

}  // namespace

WorkQueue::WorkQueue(QueueLimits limits) : m_limits(std::move(limits)) {}

WorkQueue::~WorkQueue() { stop(); }

void WorkQueue::stop() {
  std::deque<QueuedJob> cancelled;
  std::vector<std::thread> threads;
  std::thread sweeper;
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    // When draining, the waiting jobs stay listed and the workers leave only after the list is
    // empty.
    if (!m_limits.drain_at_end) {
      cancelled.swap(m_waiting);
      m_waiting_by_key.clear();
    }
  }
  m_cv.notify_all();
  m_sweep_cv.notify_all();
  for (auto& job : cancelled) refuse(job, std::string(kCancelledText));
  {
    // No thread starts once stopping is set, so the list is complete.
    std::lock_guard lock(m_mutex);
    // Joining happens on local copies with the mutex released, because the exiting loops need it.
    // A later call finds nothing left to join.
    threads.swap(m_threads);
    sweeper = std::move(m_sweeper);
  }
  if (sweeper.joinable()) sweeper.join();
  for (auto& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // ended by one of its own jobs; its loop ends once nothing waits
    } else {
      thread.join();
    }
  }
}

bool WorkQueue::on_this_queue() const { return current_queue == this; }

void WorkQueue::post(QueuedJob job) {
  std::optional<std::string> refusal;
  {
    std::lock_guard lock(m_mutex);
    const size_t same_key = job.key.empty() ? 0 : m_waiting_by_key[job.key];
    if (m_stopping) {
      refusal = std::string(kCancelledText);
    } else if (m_waiting.size() >= m_limits.waiting) {
      refusal = refused_text(m_limits.name + " is busy (" + std::to_string(m_running) + " running, " +
                             std::to_string(m_waiting.size()) + " waiting)");
    } else if (!job.key.empty() && m_limits.waiting_per_key > 0 && same_key >= m_limits.waiting_per_key) {
      refusal = refused_text(m_limits.name + " is busy (" + std::to_string(m_running_by_key[job.key]) + " calls of " +
                             job.key + " running, " + std::to_string(same_key) + " waiting)");
    } else {
      if (!job.key.empty()) ++m_waiting_by_key[job.key];
      // Read before the move below, which empties the job.
      const bool timed = job.deadline != QueueClock::time_point::max();
      m_waiting.push_back(std::move(job));
      // Idle threads may already be promised to jobs posted just before; one more per job beyond them.
      if (m_waiting.size() > m_idle && m_threads.size() < std::max(1u, m_limits.threads)) start_thread();
      if (timed && !m_sweeper.joinable()) m_sweeper = std::thread([this] { sweep(); });
    }
  }
  if (refusal) {
    spdlog::warn("work refused: {}", *refusal);
    // Called after the lock is released, so the callback may post again without deadlock. The job
    // is intact, since only the accepting branch moves it.
    refuse(job, *refusal);
    return;
  }
  m_cv.notify_all();
  m_sweep_cv.notify_all();
}

void WorkQueue::start_thread() {
  m_threads.emplace_back([this] { loop(); });
}

std::deque<QueuedJob>::iterator WorkQueue::runnable() {
  if (m_limits.running_per_key == 0) return m_waiting.begin();
  // With a limit of 1 and a job of key A running, a waiting list of A, B yields B; A keeps its
  // place.
  return std::find_if(m_waiting.begin(), m_waiting.end(), [this](const QueuedJob& job) {
    if (job.key.empty()) return true;
    auto it = m_running_by_key.find(job.key);
    return it == m_running_by_key.end() || it->second < m_limits.running_per_key;
  });
}

std::vector<QueuedJob> WorkQueue::take_expired(QueueClock::time_point now) {
  std::vector<QueuedJob> expired;
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    // A deadline equal to now counts as expired.
    if (it->deadline > now) {
      ++it;
      continue;
    }
    if (!it->key.empty() && --m_waiting_by_key[it->key] == 0) m_waiting_by_key.erase(it->key);
    expired.push_back(std::move(*it));
    it = m_waiting.erase(it);
  }
  return expired;
}

void WorkQueue::loop() {
  current_queue = this;
  for (;;) {
    QueuedJob job;
    std::vector<QueuedJob> expired;
    {
      std::unique_lock lock(m_mutex);
      ++m_idle;
      m_cv.wait(lock, [this] { return (m_stopping && m_waiting.empty()) || runnable() != m_waiting.end(); });
      --m_idle;
      // A job whose deadline passed while it waited is refused, never started.
      expired = take_expired(QueueClock::now());
      auto next = runnable();
      if (next == m_waiting.end()) {
        // Expired jobs just taken must still be answered, so the thread goes round once more
        // before it exits.
        if (m_stopping && m_waiting.empty() && expired.empty()) return;
      } else {
        job = std::move(*next);
        m_waiting.erase(next);
        ++m_running;
        if (!job.key.empty()) {
          if (--m_waiting_by_key[job.key] == 0) m_waiting_by_key.erase(job.key);
          ++m_running_by_key[job.key];
        }
      }
    }
    for (auto& late : expired) refuse(late, refused_text("its deadline passed while it waited for " + m_limits.name));
    if (!job.run) continue;
    try {
      job.run();
    } catch (...) {
      spdlog::error("{}: a job failed: {}", m_limits.name, panic_text(std::current_exception()));
    }
    {
      std::lock_guard lock(m_mutex);
      --m_running;
      if (!job.key.empty() && --m_running_by_key[job.key] == 0) m_running_by_key.erase(job.key);
    }
    // Done outside the lock, as destroying captures can run arbitrary code.
    job = {};  // what the job captured goes before the next one is awaited
    // The finished job may have freed room for its key, making a waiting job runnable.
    m_cv.notify_all();
  }
}

void WorkQueue::sweep() {
  std::unique_lock lock(m_mutex);
  while (!m_stopping) {
    auto next = QueueClock::time_point::max();
    for (const auto& job : m_waiting) next = std::min(next, job.deadline);
    if (next == QueueClock::time_point::max()) {
      m_sweep_cv.wait(lock);
      continue;
    }
    // A post also wakes this, so an earlier deadline is picked up by recomputing the minimum.
    m_sweep_cv.wait_until(lock, next);
    auto expired = take_expired(QueueClock::now());
    if (expired.empty()) continue;
    lock.unlock();
    for (auto& late : expired) refuse(late, refused_text("its deadline passed while it waited for " + m_limits.name));
    lock.lock();
  }
}

}  // namespace appshell
