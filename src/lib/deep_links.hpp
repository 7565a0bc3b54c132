// Forwarding of a second launch's deep links to the running instance's web views.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appshell/app.hpp"

namespace larkspan {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The longest link passed on to the page.
inline constexpr size_t kMaxDeepLinkBytes = 4096;

// The argument trimmed of Unicode white space, when it is a link of the program's scheme ("larkspan://", any letter
// case), valid UTF-8, free of control characters and at most kMaxDeepLinkBytes long.
std::optional<std::string> is_app_deep_link(std::string_view argument);

// The single-instance callback: a second launch's arguments (its program path first) and working
// directory. Emits the kept links as one event, then focuses the window "main" without showing it.
void forward_deep_links(appshell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace larkspan
