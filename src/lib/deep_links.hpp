#pragma once

#include <string>
#include <vector>

#include "appshell/app.hpp"

namespace larkspan {

// The single-instance callback: a second launch's arguments and working directory.
void forward_deep_links(appshell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace larkspan
