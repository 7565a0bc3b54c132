// What the dispatcher answers itself: the greeting, the application's and the system's identity.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "appshell/context.hpp"

namespace larkspan {

inline constexpr const char* kProductName = "Larkspan";
inline constexpr const char* kShellVersion = "2.10.2";

struct AppInfo {
  std::string name;
  std::string version;
  std::string shell_version;
};

struct SystemInfo {
  std::string os;
  std::string arch;
  std::string platform;
  std::string hostname;
};

std::string greet(const std::string& name);  // "Hello, {name}! Welcome to Larkspan!"

AppInfo app_info(const appshell::Context& context);

// The host name as the system reports it; nothing when it cannot be read.
using HostnameSource = std::function<std::optional<std::string>()>;
std::optional<std::string> system_hostname();
SystemInfo system_info(const HostnameSource& hostname = system_hostname);

nlohmann::ordered_json to_json(const AppInfo& info);  // members in field order
nlohmann::ordered_json to_json(const SystemInfo& info);

}  // namespace larkspan
