// The running application as commands, plugins and the setup hook see it.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include "appshell/context.hpp"
#include "appshell/platform.hpp"
#include "appshell/runtime.hpp"

namespace appshell {

// Managed state, typed; the first registration of a type wins.
class StateStore {
 public:
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(m_mutex);
    return m_values.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(m_mutex);
    auto it = m_values.find(std::type_index(typeid(T)));
    if (it == m_values.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

 private:
  mutable std::mutex m_mutex;
  std::map<std::type_index, std::any> m_values;
};

// Delivers an event to every web view (queued per view until its load has committed).
class EventBus {
 public:
  virtual ~EventBus() = default;
  virtual void emit(const std::string& event, const Json& payload) = 0;
  virtual void emit_to(const std::string& window_label, const std::string& event, const Json& payload) = 0;
  // Keeps an event until a page first listens for its name, then sends it to that page's window once
  // (links the program was started with arrive before any page can hear them).
  virtual void emit_when_listened(const std::string& event, const Json& payload) { (void)event, (void)payload; }
  // A page of `window_label` has started listening for `event`.
  virtual void listened(const std::string& window_label, const std::string& event) { (void)window_label, (void)event; }
};

class App {
 public:
  virtual ~App() = default;
  virtual const Context& context() const = 0;
  virtual StateStore& state() = 0;
  virtual EventBus& events() = 0;
  virtual Runtime& runtime() = 0;
  virtual TrayHost& trays() = 0;
  virtual Notifier& notifier() = 0;
  virtual Opener& opener() = 0;
  virtual std::shared_ptr<Window> window(const std::string& label) const = 0;
  virtual void exit(int code) = 0;  // asks the event loop to end
};

}  // namespace appshell
