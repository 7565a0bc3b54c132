/*
 * Answers the greet, get_app_info and get_system_info commands. dispatcher_commands supplies their
 * table entries; the two info handlers fill a plain record and pass it through to_json, while
 * greet returns its string directly.
 */
#include "lib/system_info.hpp"

#include <unistd.h>

#include <climits>
#include <vector>

#include "lib/commands/command_table.hpp"
#include "base/text.hpp"

namespace larkspan {

std::string greet(const std::string& name) { return "Hello, " + name + "! Welcome to Larkspan!"; }

AppInfo app_info(const appshell::Context& context) {
  return AppInfo{kProductName, context.config.version, kShellVersion};
}

std::optional<std::string> system_hostname() {
  // HOST_NAME_MAX leaves out the terminator: 64 on Linux, so 65 bytes.
  std::vector<char> buf(static_cast<size_t>(HOST_NAME_MAX) + 1, '\0');
  if (::gethostname(buf.data(), buf.size()) != 0) return std::nullopt;
  // POSIX does not promise a terminator when the name is cut short.
  buf.back() = '\0';
  std::string name(buf.data());
  if (name.empty()) return std::nullopt;
  // A host name may hold bytes that are not UTF-8, on which nlohmann's dump throws by default.
  return utf8_lossy(name);
}

SystemInfo system_info(const HostnameSource& hostname) {
  // Calling an empty std::function would throw; an empty source and a failed lookup both end as
  // "unknown".
  auto name = hostname ? hostname() : std::nullopt;
  return SystemInfo{"linux", "x86_64", "linux", name.value_or("unknown")};
}

// Plain json would sort the keys and put shell_version before version.
nlohmann::ordered_json to_json(const AppInfo& info) {
  return nlohmann::ordered_json{{"name", info.name}, {"version", info.version}, {"shell_version", info.shell_version}};
}

nlohmann::ordered_json to_json(const SystemInfo& info) {
  return nlohmann::ordered_json{
      {"os", info.os}, {"arch", info.arch}, {"platform", info.platform}, {"hostname", info.hostname}};
}

std::vector<CommandSpec> dispatcher_commands() {
  return {
      {"greet",
       CommandKind::Quick,
       {required_arg("name", ArgType::Text)},
       [](appshell::App&, const CommandArgs& args) -> CommandResult { return Json(greet(args.text("name"))); }},
      {"get_app_info",
       CommandKind::Quick,
       {},
       [](appshell::App& app, const CommandArgs&) -> CommandResult {
         return in_field_order(to_json(app_info(app.context())));
       }},
      {"get_system_info",
       CommandKind::Quick,
       {},
       [](appshell::App&, const CommandArgs&) -> CommandResult { return in_field_order(to_json(system_info())); }},
  };
}

}  // namespace larkspan
