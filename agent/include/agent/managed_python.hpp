// The managed-Python commands: the daemon installs the runtime and prepares a skill's environment;
// both may take long, so they wait up to 1800 s for the answer.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace larkspan::agent {

// Starts the daemon when needed and calls "ensure_managed_python" with {}; its result unchanged.
std::expected<nlohmann::json, Error> ensure_local_managed_python();

// Starts the daemon when needed and calls "setup_python_skill_env" with {"name": name}.
std::expected<nlohmann::json, Error> setup_local_python_skill_env(const std::string& name);

}  // namespace larkspan::agent
