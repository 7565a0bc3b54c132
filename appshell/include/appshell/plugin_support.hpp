// Small helpers shared by the program's own plugins and the dispatcher, and the plugins' error record.
#pragma once

#include <expected>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "appshell/invocation.hpp"

namespace larkspan {

// The error record of the program's own plugins, as their commands reject with it.
struct PluginError {
  std::string code;
  std::string message;
};
nlohmann::json to_json(const PluginError& error);  // {"code", "message"}, in this order
std::string to_text(const PluginError& error);     // "[code] message"
std::string to_debug(const PluginError& error);    // Error { code: "...", message: "..." }
std::ostream& operator<<(std::ostream& out, const PluginError& error);

// Resolves with the result's JSON form (its own `to_json`) or rejects with the error record's.
template <class T>
void answer_plugin_call(appshell::Responder& responder, const std::expected<T, PluginError>& result) {
  if (result) {
    responder.resolve(to_json(*result));
  } else {
    responder.reject(to_json(result.error()));
  }
}

// The command of a plugin call: "x" for "plugin:<plugin>|x", the name itself otherwise.
inline std::string plugin_command_name(std::string_view command, std::string_view plugin) {
  const std::string prefix = "plugin:" + std::string(plugin) + "|";
  if (command.starts_with(prefix)) command.remove_prefix(prefix.size());
  return std::string(command);
}

// How argument errors name a plugin call: "plugin:<plugin>|<command>".
inline std::string plugin_call_label(std::string_view command, std::string_view plugin) {
  return "plugin:" + std::string(plugin) + "|" + plugin_command_name(command, plugin);
}

// The call needs managed state that was never registered.
inline std::string state_missing_text(std::string_view command) {
  return "state not managed for field `state` on command `" + std::string(command) + "`";
}

}  // namespace larkspan
