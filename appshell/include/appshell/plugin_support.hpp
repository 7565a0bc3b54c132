// Small helpers shared by the program's own plugins and the dispatcher.
#pragma once

#include <string>
#include <string_view>

namespace larkspan {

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
