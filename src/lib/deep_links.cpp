#include "lib/deep_links.hpp"

namespace larkspan {

void forward_deep_links(appshell::App&, const std::vector<std::string>&, const std::string&) {}

}  // namespace larkspan
