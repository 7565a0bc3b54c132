/*
 * Carries named events to the registered sinks and holds those that must wait. EventHub sends to
 * all sinks or to those with a given label, and can queue an event until some window listens for
 * it. PendingEvents separately holds events while a page loads, and event_dispatch_script turns an
 * event into the script that hands it to the page.
 */
#include "appshell/events.hpp"

#include <algorithm>
#include <iterator>

namespace appshell {

void EventHub::add(std::shared_ptr<EventSink> sink) {
  std::lock_guard lock(m_mutex);
  m_sinks.push_back(std::move(sink));
}

void EventHub::remove(const EventSink* sink) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_sinks, [sink](const auto& s) { return s.get() == sink; });
}

// Delivery walks this copy, so the lock is not held while a sink runs and the sink may call the
// hub again. A sink removed meanwhile stays alive and may still get the event.
std::vector<std::shared_ptr<EventSink>> EventHub::snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_sinks;
}

void EventHub::emit(const std::string& event, const Json& payload) {
  for (const auto& sink : snapshot()) sink->deliver(Event{event, payload});
}

void EventHub::deliver_to(const std::string& window_label, const Event& event) {
  for (const auto& sink : snapshot()) {
    if (sink->label() == window_label) sink->deliver(event);
  }
}

void EventHub::emit_to(const std::string& window_label, const std::string& event, const Json& payload) {
  deliver_to(window_label, Event{event, payload});
}

void EventHub::emit_to_until_heard(const std::string& window_label, const std::string& event, const Json& payload) {
  deliver_to(window_label, Event{event, payload, true});
}

void EventHub::emit_when_listened(const std::string& event, const Json& payload) {
  std::lock_guard lock(m_mutex);
  m_awaiting_listener.push_back(Event{event, payload});
}

// With a, b, a held and a window listening for a, both a events go out in their order and b stays.
// They leave the queue under the lock, so two listeners cannot both get them; the lock ends before
// delivery because deliver_to takes it again.
void EventHub::listened(const std::string& window_label, const std::string& event) {
  std::vector<Event> ready;
  {
    std::lock_guard lock(m_mutex);
    auto first = std::stable_partition(m_awaiting_listener.begin(), m_awaiting_listener.end(),
                                       [&](const Event& e) { return e.name != event; });
    std::move(first, m_awaiting_listener.end(), std::back_inserter(ready));
    m_awaiting_listener.erase(first, m_awaiting_listener.end());
  }
  for (auto& e : ready) {
    e.keep_until_heard = true;
    deliver_to(window_label, e);
  }
}

// True means the caller delivers the event now; false means it went into m_held until
// load_committed hands it back.
bool PendingEvents::offer(Event event) {
  if (m_committed) return true;
  m_held.push_back(std::move(event));
  return false;
}

void PendingEvents::load_started() { m_committed = false; }

std::vector<Event> PendingEvents::load_committed() {
  m_committed = true;
  std::vector<Event> out(std::make_move_iterator(m_held.begin()), std::make_move_iterator(m_held.end()));
  m_held.clear();
  return out;
}

std::string event_dispatch_script(const Event& event) {
  // JSON is valid script; replace broken UTF-8 rather than fail the whole event.
  auto literal = [](const Json& value) { return value.dump(-1, ' ', true, Json::error_handler_t::replace); };
  // The && guard makes the script do nothing in a page that lacks the object.
  return "window.__LARKSPAN_INTERNALS__&&window.__LARKSPAN_INTERNALS__.dispatchEvent(" + literal(Json(event.name)) +
         "," + literal(event.payload) + (event.keep_until_heard ? ",true" : "") + ");";
}

}  // namespace appshell
