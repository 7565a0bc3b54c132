// A plugin: a name, the handler of its commands ("plugin:<name>|<command>") and an optional step
// that runs while the application is built (before the event loop, in registration order).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "appshell/invocation.hpp"

namespace appshell {

// Takes a plugin command that passed the permission table (Invocation::plugin_command names it);
// true when it took the call and will answer it, false when the plugin has no such command.
using PluginHandler = std::function<bool(Invocation&)>;
using PluginInit = std::function<std::expected<void, std::string>(App&)>;

struct Plugin {
  std::string name;
  PluginHandler handler;  // empty: registered by name only, every command is "not found"
  PluginInit init;        // empty: nothing to do at build time
};

struct PluginCommandName {
  std::string plugin;
  std::string command;
};

// "plugin:<plugin>|<command>" -> its halves; nothing for any other name (own commands).
std::optional<PluginCommandName> parse_plugin_command(std::string_view name);

}  // namespace appshell
