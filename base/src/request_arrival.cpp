/*
 * Keeps a per-thread arrival time while a ServingRequest lives; its destructor restores the saved
 * values, so scopes nest, and outside them callers get the current time.
 */
#include "base/request_arrival.hpp"

namespace larkspan {
namespace {

thread_local bool serving = false;
thread_local RequestClock::time_point arrived{};

}  // namespace

RequestClock::time_point request_arrival() { return serving ? arrived : RequestClock::now(); }

ServingRequest::ServingRequest(RequestClock::time_point arrival) : m_had(serving), m_previous(arrived) {
  serving = true;
  arrived = arrival;
}

ServingRequest::~ServingRequest() {
  serving = m_had;
  arrived = m_previous;
}

}  // namespace larkspan
