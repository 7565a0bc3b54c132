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

// JSON text passed to the page as it stands, so a record written in field order keeps that order
// (the JSON value type sorts object members).
struct RawJson {
  std::string text;
};

// Answers a call exactly once; later answers are ignored (and reported by answered()).
class Responder {
 public:
  using Deliver = std::function<void(bool ok, Json value)>;
  using DeliverText = std::function<void(bool ok, std::string json_text)>;

  explicit Responder(Deliver deliver) : m_deliver(std::move(deliver)) {}
  // A responder whose answer travels as JSON text (the bridge to the page).
  static std::shared_ptr<Responder> with_text(DeliverText deliver) {
    auto responder = std::make_shared<Responder>(Deliver{});
    responder->m_deliver_text = std::move(deliver);
    return responder;
  }

  void resolve(Json value) { answer(true, std::move(value)); }
  void resolve(RawJson value) { answer_text(true, std::move(value.text)); }
  void reject(Json value) { answer(false, std::move(value)); }
  bool answered() const {
    std::lock_guard lock(m_mutex);
    return m_done;
  }

 private:
  bool claim() {
    std::lock_guard lock(m_mutex);
    if (m_done) return false;
    m_done = true;
    return true;
  }

  void answer(bool ok, Json value) {
    if (!claim()) return;
    if (m_deliver_text) {
      m_deliver_text(ok, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    } else if (m_deliver) {
      m_deliver(ok, std::move(value));
    }
    release();
  }

  void answer_text(bool ok, std::string text) {
    if (!claim()) return;
    if (m_deliver_text) {
      m_deliver_text(ok, std::move(text));
    } else if (m_deliver) {
      Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
      m_deliver(ok, value.is_discarded() ? Json(std::move(text)) : std::move(value));
    }
    release();
  }

  // Whatever the delivery captured goes with the one answer.
  void release() {
    m_deliver = nullptr;
    m_deliver_text = nullptr;
  }

  mutable std::mutex m_mutex;
  bool m_done = false;
  Deliver m_deliver;
  DeliverText m_deliver_text;
};

class App;

struct Invocation {
  std::string command;       // as sent, e.g. "greet" or "plugin:os|platform"
  Json args;                 // the argument payload; the interface always sends an object
  std::string window_label;  // the calling window, e.g. "main"
  std::string origin;        // the calling page's origin, e.g. "app://localhost"
  std::string page_url;      // the calling page's address, e.g. "app://localhost/today/"
  std::shared_ptr<Responder> responder;
  App* app = nullptr;  // the running application (state, events, windows, runtime)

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
