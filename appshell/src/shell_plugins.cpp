/*
 * Builds the plugins that answer a page's commands about the system, links, notifications, events
 * and the app itself. Apart from the name-only plugin, each builder fills a table from command
 * name to body, and one shared handler looks the command up there and runs its body. A body takes
 * its input from the invocation and settles it through the responder, with a value on success or a
 * message on refusal. The only state these plugins keep between commands is the counter behind
 * listener ids.
 */
#include "appshell/shell_plugins.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <spdlog/spdlog.h>

#include "appshell/app.hpp"
#include "appshell/permissions.hpp"
#include "base/url.hpp"

namespace appshell {

namespace {

// Gives an empty string when the arguments are not an object, the key is absent or its value is
// not a string. Callers therefore can't tell a missing value from an empty one, and those that
// require a value test for empty.
std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A handler from a table of command bodies that answer at once.
using Body = std::function<void(Invocation&)>;
// The returned flag says whether the command was found, not whether it succeeded: a body that
// rejects still yields true, and false leaves the responder untouched.
PluginHandler table_handler(std::map<std::string, Body> bodies) {
  return [bodies = std::move(bodies)](Invocation& invocation) {
    auto it = bodies.find(invocation.plugin_command);
    if (it == bodies.end()) return false;
    it->second(invocation);
    return true;
  };
}

// The function runs on each command, not when the table is built, so answers such as locale and
// hostname reflect the moment of the call.
Body answer(std::function<Json()> value) {
  return [value = std::move(value)](Invocation& invocation) { invocation.responder->resolve(value()); };
}

}  // namespace

// This is the kernel release that uname reports, not the distribution's version.
std::string os_version() {
  struct utsname names {};
  if (uname(&names) != 0) return "unknown";
  return names.release;
}

// Cuts the value down in steps: "de_DE.UTF-8@euro:en" loses the list tail, then the encoding and
// modifier, leaving "de_DE", which becomes "de-DE".
std::optional<std::string> bcp47_from_posix_locale(std::string_view value) {
  value = value.substr(0, value.find(':'));  // LANGUAGE is a list; its first entry counts
  value = value.substr(0, value.find_first_of(".@"));
  // Tested after the cuts, so "C.UTF-8" counts as "C" too. An empty first list entry, as in ":en",
  // also gives no tag.
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  std::string tag(value);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

// An unusable value doesn't end the search: with LC_ALL=C and LANG=fr_FR.UTF-8, and the other two
// unset, the result is "fr-FR".
std::optional<std::string> os_locale() {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) {
      if (auto tag = bcp47_from_posix_locale(value)) return tag;
    }
  }
  return std::nullopt;
}

Plugin os_plugin() {
  std::map<std::string, Body> bodies{
      {"platform", answer([] { return Json("linux"); })},
      {"os_type", answer([] { return Json("linux"); })},
      {"family", answer([] { return Json("unix"); })},
      {"arch", answer([] { return Json("x86_64"); })},
      {"exe_extension", answer([] { return Json(""); })},
      {"version", answer([] { return Json(os_version()); })},
      {"locale", answer([] {
         auto tag = os_locale();
         return tag ? Json(*tag) : Json(nullptr);
       })},
      {"hostname", answer([] {
         // The zeroed buffer and the size reduced by one keep a terminating zero in place even if
         // the name is cut short.
         char name[256] = {};
         if (gethostname(name, sizeof name - 1) != 0) return Json(nullptr);
         return Json(std::string(name));
       })},
  };
  return Plugin{"os", table_handler(std::move(bodies)), nullptr};
}

Plugin opener_plugin() {
  std::map<std::string, Body> bodies{
      {"open_url", [](Invocation& invocation) {
         std::string url = text_arg(invocation.args, "url");
         auto refuse = [&](const std::string& why) { invocation.responder->reject(Json(why)); };
         if (url.empty()) return refuse("invalid args `url` for command `open_url`: missing or not a string");
         const auto parsed = larkspan::parse_url(url);
         // Checked before the scope, so even a grant whose patterns match other schemes can't open
         // them.
         if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
           return refuse("Not allowed to open url " + url);
         // Only addresses the grant's scope names; a grant without a scope opens nothing.
         ScopeRecord scope{invocation.scope_allow, invocation.scope_deny};
         if (scope.allow.empty() || !scope_allows_url(scope, url)) return refuse("Not allowed to open url " + url);
         auto responder = invocation.responder;
         if (auto opened = invocation.app->opener().open_url(url); !opened) {
           // The detailed error stays in the log; the page gets only a fixed message.
           spdlog::warn("failed to open {}: {}", url, opened.error());
           responder->reject(Json(std::string(kBrowserUnavailable)));
           return;
         }
         responder->resolve(Json(nullptr));
       }}};
  return Plugin{"opener", table_handler(std::move(bodies)), nullptr};
}

Plugin notification_plugin() {
  std::map<std::string, Body> bodies{
      {"is_permission_granted", answer([] { return Json(true); })},
      {"request_permission", answer([] { return Json("granted"); })},
      {"permission_state", answer([] { return Json("granted"); })},
      {"notify",
       [](Invocation& invocation) {
         const Json& args = invocation.args;
         // Accepts both {"options": {"title": ...}} and the fields directly at the top level. The
         // contains test must come first, because indexing a const Json with an absent key is
         // undefined behaviour.
         const Json& options = args.is_object() && args.contains("options") ? args["options"] : args;
         Notification notification{text_arg(options, "title"), text_arg(options, "body")};
         if (auto shown = invocation.app->notifier().show(notification); !shown) {
           spdlog::warn("notification not shown: {}", shown.error());
           invocation.responder->reject(Json(shown.error()));
           return;
         }
         invocation.responder->resolve(Json(nullptr));
       }},
  };
  return Plugin{"notification", table_handler(std::move(bodies)), nullptr};
}

Plugin event_plugin() {
  // Shared ownership lets the handler be copied, which an atomic held by value would prevent, and
  // all copies draw from one sequence. Ids start at 1 and are unique across windows within this
  // plugin.
  auto next_id = std::make_shared<std::atomic<uint64_t>>(1);
  // Common path of both emit commands: no target means a broadcast, while a target, even an empty
  // one, goes through emit_to. A missing payload is sent as null.
  auto emit = [](Invocation& invocation, std::optional<std::string> target) {
    const Json& args = invocation.args;
    std::string event = text_arg(args, "event");
    if (event.empty()) {
      invocation.responder->reject(
          Json("invalid args `event` for command `" + invocation.plugin_command + "`: missing or not a string"));
      return;
    }
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
    if (target) {
      invocation.app->events().emit_to(*target, event, payload);
    } else {
      invocation.app->events().emit(event, payload);
    }
    invocation.responder->resolve(Json(nullptr));
  };
  std::map<std::string, Body> bodies{
      {"listen",
       [next_id](Invocation& invocation) {
         invocation.responder->resolve(Json(next_id->fetch_add(1)));
         // After the answer, so the page has its handler in place when a held event follows.
         std::string event = text_arg(invocation.args, "event");
         if (!event.empty()) invocation.app->events().listened(invocation.window_label, event);
       }},
      {"unlisten", answer([] { return Json(nullptr); })},
      {"emit", [emit](Invocation& invocation) { emit(invocation, std::nullopt); }},
      {"emit_to",
       [emit](Invocation& invocation) {
         const Json& args = invocation.args;
         std::string label;
         if (args.is_object() && args.contains("target")) {
           const Json& target = args["target"];
           // The target may be a plain string, "main", or an object, {"label": "main"}; any other
           // form leaves the label empty.
           label = target.is_string() ? target.get<std::string>() : text_arg(target, "label");
         }
         emit(invocation, label);
       }},
  };
  return Plugin{"event", table_handler(std::move(bodies)), nullptr};
}

Plugin app_plugin() {
  std::map<std::string, Body> bodies{
      {"name", [](Invocation& i) { i.responder->resolve(Json(i.app->context().config.product_name)); }},
      {"version", [](Invocation& i) { i.responder->resolve(Json(i.app->context().config.version)); }},
      {"identifier", [](Invocation& i) { i.responder->resolve(Json(i.app->context().config.identifier)); }},
      {"shell_version", answer([] { return Json(std::string(kShellVersion)); })},
  };
  return Plugin{"app", table_handler(std::move(bodies)), nullptr};
}

Plugin deep_link_plugin() {
  std::map<std::string, Body> bodies{{"get_current", answer([] { return Json(nullptr); })}};
  return Plugin{"deep-link", table_handler(std::move(bodies)), nullptr};
}

// Carries a name without a handler or an init step, so it has no command table of its own.
Plugin named_plugin(std::string name) { return Plugin{std::move(name), nullptr, nullptr}; }

}  // namespace appshell
