// The one queue type: its threads, its limits (overall and per key), deadlines counted before a job
// starts, and what happens to waiting work at its end.
#include "appshell/work_queue.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace appshell {
namespace {

using namespace std::chrono_literals;

// Work that holds its thread until released, and says when it has started.
struct Held {
  std::promise<void> started;
  std::shared_future<void> released;
};

// Collects what each job did: "ran" or the refusal's text.
struct Outcomes {
  std::mutex mutex;
  std::vector<std::promise<std::string>> promises;
  std::vector<std::future<std::string>> futures;

  explicit Outcomes(size_t n) : promises(n) {
    for (auto& p : promises) futures.push_back(p.get_future());
  }
  QueuedJob job(
      size_t i, std::string key, std::function<void()> body = [] {},
      QueueClock::time_point deadline = QueueClock::time_point::max()) {
    return QueuedJob{.run =
                         [this, i, body] {
                           body();
                           promises[i].set_value("ran");
                         },
                     .refuse = [this, i](std::string text) { promises[i].set_value(std::move(text)); },
                     .key = std::move(key),
                     .deadline = deadline};
  }
  bool settled(size_t i) { return futures[i].wait_for(0s) == std::future_status::ready; }
  std::string get(size_t i) {
    EXPECT_EQ(futures[i].wait_for(60s), std::future_status::ready) << "job " << i;
    return futures[i].get();
  }
};

TEST(WorkQueue, OneKeyHoldsOnlyItsShareOfThreadsAndWaitsOnlyAFewDeep) {
  WorkQueue queue(QueueLimits{.name = "the test pool",
                              .threads = 4,
                              .waiting = 100,
                              .running_per_key = 2,
                              .waiting_per_key = 2,
                              .drain_at_end = false});
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<void> first, second;
  Outcomes outcomes(6);
  queue.post(outcomes.job(0, "clipboard", [&] {
    first.set_value();
    released.wait();
  }));
  queue.post(outcomes.job(1, "clipboard", [&] {
    second.set_value();
    released.wait();
  }));
  first.get_future().wait();
  second.get_future().wait();
  // Two more of the key wait; the next is refused at once, naming the key.
  queue.post(outcomes.job(2, "clipboard"));
  queue.post(outcomes.job(3, "clipboard"));
  queue.post(outcomes.job(4, "clipboard"));
  EXPECT_EQ(outcomes.get(4), "task was refused: the test pool is busy (2 calls of clipboard running, 2 waiting)");
  // Another key takes one of the threads left while the first key's work waits.
  queue.post(outcomes.job(5, "status"));
  EXPECT_EQ(outcomes.get(5), "ran");
  EXPECT_FALSE(outcomes.settled(2));
  EXPECT_FALSE(outcomes.settled(3));
  release.set_value();
  for (size_t i : {0, 1, 2, 3}) EXPECT_EQ(outcomes.get(i), "ran");
}

TEST(WorkQueue, WorkWhoseDeadlinePassesWhileItWaitsIsRefusedThenAndNeverStarts) {
  auto queue = std::make_unique<WorkQueue>(QueueLimits{.name = "the test pool", .threads = 1, .drain_at_end = false});
  std::promise<void> release, started;
  auto released = release.get_future().share();
  Outcomes outcomes(3);
  queue->post(outcomes.job(0, "a", [&] {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  std::atomic<bool> late_ran = false;
  queue->post(outcomes.job(
      1, "b", [&] { late_ran = true; }, QueueClock::now() + 200ms));
  // Refused while the only thread is still held: nothing waited for a thread to see it.
  EXPECT_EQ(outcomes.get(1), "task was refused: its deadline passed while it waited for the test pool");
  // Work without a deadline still waits its turn.
  queue->post(outcomes.job(2, "c"));
  release.set_value();
  EXPECT_EQ(outcomes.get(0), "ran");
  EXPECT_EQ(outcomes.get(2), "ran");
  queue.reset();
  EXPECT_FALSE(late_ran);
}

TEST(WorkQueue, AtItsEndALaneRunsWhatWaitsInOrderAndAPoolCancelsIt) {
  std::vector<std::string> order;
  {
    WorkQueue lane(QueueLimits{.name = "a lane", .threads = 1, .waiting = 10, .drain_at_end = true});
    for (const char* step : {"one", "two", "three"}) lane.post([&order, step] { order.emplace_back(step); });
  }
  EXPECT_EQ(order, (std::vector<std::string>{"one", "two", "three"}));

  Outcomes outcomes(2);
  std::promise<void> release, started;
  auto released = release.get_future().share();
  auto pool = std::make_unique<WorkQueue>(QueueLimits{.name = "a pool", .threads = 1, .drain_at_end = false});
  pool->post(outcomes.job(0, "", [&] {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  pool->post(outcomes.job(1, ""));
  std::thread ending([&pool] { pool.reset(); });
  EXPECT_EQ(outcomes.get(1), "task was cancelled");
  release.set_value();
  ending.join();
  EXPECT_EQ(outcomes.get(0), "ran");
}

TEST(WorkQueue, AFullQueueRefusesAtOnceAndSaysWhose) {
  WorkQueue queue(QueueLimits{.name = "the lane of plugin os", .threads = 1, .waiting = 1});
  std::promise<void> release, started;
  auto released = release.get_future().share();
  Outcomes outcomes(3);
  queue.post(outcomes.job(0, "", [&] {
    started.set_value();
    released.wait();
  }));
  started.get_future().wait();
  queue.post(outcomes.job(1, ""));
  queue.post(outcomes.job(2, ""));
  EXPECT_EQ(outcomes.get(2), "task was refused: the lane of plugin os is busy (1 running, 1 waiting)");
  release.set_value();
  EXPECT_EQ(outcomes.get(1), "ran");
}

}  // namespace
}  // namespace appshell
