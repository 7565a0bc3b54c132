// One call of a command from a web view, with the one-shot responder that answers it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace appshell {

using Json = nlohmann::json;

// Answers a call exactly once; later answers are ignored (and reported by answered()).
class Responder {
 public:
  using Deliver = std::function<void(bool ok, Json value)>;
  explicit Responder(Deliver deliver) : m_deliver(std::move(deliver)) {}

  void resolve(Json value) { answer(true, std::move(value)); }
  void reject(Json value) { answer(false, std::move(value)); }
  bool answered() const {
    std::lock_guard lock(m_mutex);
    return m_done;
  }

 private:
  void answer(bool ok, Json value) {
    Deliver deliver;
    {
      std::lock_guard lock(m_mutex);
      if (m_done) return;
      m_done = true;
      deliver = std::move(m_deliver);
    }
    if (deliver) deliver(ok, std::move(value));
  }

  mutable std::mutex m_mutex;
  bool m_done = false;
  Deliver m_deliver;
};

class App;

struct Invocation {
  std::string command;       // as sent, e.g. "greet" or "plugin:os|platform"
  Json args;                 // the argument payload; the interface always sends an object
  std::string window_label;  // the calling window, e.g. "main"
  std::string origin;        // the calling page's origin, e.g. "app://localhost"
  std::string page_url;      // the calling page's address, e.g. "app://localhost/today/"
  std::shared_ptr<Responder> responder;
  App* app = nullptr;        // the running application (state, events, windows, runtime)

  // Set for plugin commands ("plugin:<plugin>|<command>") that passed the permission table: the
  // two halves of the name, and the allowed/denied values of the grant's command scope and of the
  // plugin's scope (empty when the grant has none).
  std::string plugin;
  std::string plugin_command;
  std::vector<Json> scope_allow;
  std::vector<Json> scope_deny;
};

// The application's own command handler: true when it took the call (and will answer it),
// false when the name is not one of its commands (the shell then answers "Command {name} not found").
using InvokeHandler = std::function<bool(Invocation&)>;

}  // namespace appshell
