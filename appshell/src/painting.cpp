#include "appshell/painting.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <system_error>

namespace appshell {

namespace {

// GL's own reading of the variable: anything but an explicit no asks for software.
bool software_gl_requested() {
  const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (value == nullptr || *value == '\0') return false;
  std::string lower(value);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower != "0" && lower != "n" && lower != "no" && lower != "f" && lower != "false";
}

}  // namespace

bool gpu_reachable(const std::filesystem::path& dri) {
  if (software_gl_requested()) return false;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    const auto& path = it->path();
    if (path.filename().string().starts_with("renderD") && access(path.c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void choose_engine_environment() {
  // Opt-in for broken GPU drivers; an explicit WEBKIT_DISABLE_COMPOSITING_MODE wins.
  if (const char* off = std::getenv("LARKSPAN_DISABLE_COMPOSITING"); off && std::string(off) == "1")
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  choose_painting();
}

void choose_painting(const std::filesystem::path& dri) {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING") == nullptr && !gpu_reachable(dri))
    setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0);
}

}  // namespace appshell
