// The managed Python runtime's state as read from the agent home, for the status when the daemon
// is down.
#pragma once

#include <filesystem>

#include "agent/records.hpp"

namespace larkspan::agent {

inline constexpr std::string_view kDefaultManagedPythonSource = "python-build-standalone";

// From <home>/runtimes/python/runtime.json and the folder "current" beside it. Never fails.
LocalManagedPythonStatus derive_local_managed_python_status(const std::filesystem::path& home);
LocalManagedPythonStatus derive_local_managed_python_status();

}  // namespace larkspan::agent
