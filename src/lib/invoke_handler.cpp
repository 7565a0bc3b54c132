#include "lib/invoke_handler.hpp"

namespace larkspan {

bool invoke_handler(appshell::Invocation&) { return false; }

}  // namespace larkspan
