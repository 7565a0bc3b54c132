// When the request that the current thread serves arrived. A command's waits count from it, so the
// time a call spent queued for a thread is part of its deadline, never added to it.
#pragma once

#include <chrono>

namespace larkspan {

using RequestClock = std::chrono::steady_clock;

// The arrival of the request this thread serves; now when it serves none.
RequestClock::time_point request_arrival();

// Marks this thread as serving a request that arrived at `arrival`, for the scope's life.
class ServingRequest {
 public:
  explicit ServingRequest(RequestClock::time_point arrival);
  ~ServingRequest();
  ServingRequest(const ServingRequest&) = delete;
  ServingRequest& operator=(const ServingRequest&) = delete;

 private:
  bool m_had;
  RequestClock::time_point m_previous;
};

}  // namespace larkspan
