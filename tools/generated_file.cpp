/*
 * Compares the existing bytes with the new content and, only if they differ, writes a temporary
 * file beside the target and renames it into place, so a failed write leaves the old file intact.
 */
#include "generated_file.hpp"

#include <fstream>
#include <iterator>
#include <string>

namespace larkspan::tools {

bool write_if_changed(const std::filesystem::path& file, std::string_view content) {
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (current == content) return true;
    }
  }
  // A bare file name has no parent to create.
  if (file.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
  }
  const std::filesystem::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  return !ec;
}

}  // namespace larkspan::tools
