// Events to web views: a hub that fans out to every registered view, and the per-view queue that
// holds events until the view's page has committed its load.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appshell/app.hpp"

namespace appshell {

struct Event {
  std::string name;
  Json payload;
  // Kept by the page until a listener for it is in place (a document may be replaced between the
  // listen request that released the event and its arrival).
  bool keep_until_heard = false;
};

// One web view as the hub sees it. deliver() may be called from any thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual std::string label() const = 0;
  virtual void deliver(const Event& event) = 0;
};

class EventHub final : public EventBus {
 public:
  void add(std::shared_ptr<EventSink> sink);
  void remove(const EventSink* sink);

  void emit(const std::string& event, const Json& payload) override;
  void emit_to(const std::string& window_label, const std::string& event, const Json& payload) override;
  // As emit_to, and the page keeps the event until its first listener for it is in place: for what
  // answers the user's own action, which may come before the page's code has started listening.
  void emit_to_until_heard(const std::string& window_label, const std::string& event, const Json& payload);
  void emit_when_listened(const std::string& event, const Json& payload) override;
  void listened(const std::string& window_label, const std::string& event) override;

 private:
  std::vector<std::shared_ptr<EventSink>> snapshot() const;
  void deliver_to(const std::string& window_label, const Event& event);

  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<EventSink>> m_sinks;
  std::vector<Event> m_awaiting_listener;
};

// The delivery state of one view: events wait while a load is under way and go out, in order, once
// the new page has committed. Not thread-safe; the view uses it on its own thread.
class PendingEvents {
 public:
  // True when the event may go to the page now; otherwise it is kept.
  bool offer(Event event);
  void load_started();                  // a new document is coming: hold events
  std::vector<Event> load_committed();  // the new document exists: what was held, in order
  bool committed() const { return m_committed; }

 private:
  bool m_committed = false;
  std::deque<Event> m_held;
};

// The script that hands an event to the page's listeners (the page side of the bridge).
std::string event_dispatch_script(const Event& event);

}  // namespace appshell
