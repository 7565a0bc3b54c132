// Writing generated files without touching them when their content is unchanged, so a regeneration
// that changes nothing recompiles nothing.
#pragma once

#include <filesystem>
#include <string_view>

namespace larkspan::tools {

bool write_if_changed(const std::filesystem::path& file, std::string_view content);

}  // namespace larkspan::tools
