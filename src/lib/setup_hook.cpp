#include "lib/setup_hook.hpp"

namespace larkspan {

std::expected<void, std::string> setup_hook(appshell::App&) { return {}; }

}  // namespace larkspan
