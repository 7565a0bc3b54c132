// The local-file asset protocol: pages of the app origin load files of the user's machine by path
// ("asset://localhost/<percent-encoded absolute path>"), but only files the configured scope admits.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "appshell/permissions.hpp"
#include "base/error.hpp"

namespace appshell {

inline constexpr std::string_view kLocalAssetScheme = "asset";
inline constexpr std::string_view kLocalAssetHost = "localhost";

// The folders the scope patterns name: "APPDATA" is $XDG_DATA_HOME/<identifier>, "RESOURCE" the folder
// "resources" beside the executable.
PathVariables local_asset_folders(std::string_view identifier);

// An open file the protocol serves; owns the descriptor.
class LocalAssetFile {
 public:
  LocalAssetFile(int fd, size_t size, std::filesystem::path path) : m_fd(fd), m_size(size), m_path(std::move(path)) {}
  LocalAssetFile(LocalAssetFile&& other) noexcept;
  LocalAssetFile& operator=(LocalAssetFile&&) = delete;
  LocalAssetFile(const LocalAssetFile&) = delete;
  ~LocalAssetFile();

  // Hands the descriptor over to the caller, who closes it.
  int release();
  size_t size() const { return m_size; }
  // Where the file really is (symbolic links resolved).
  const std::filesystem::path& path() const { return m_path; }

 private:
  int m_fd;
  size_t m_size;
  std::filesystem::path m_path;
};

// Opens the file that the URL path of a protocol request names. The path is percent-decoded once and
// must then be absolute, free of "." and ".." parts and of NUL; the file's real location, symbolic links
// resolved, must be admitted by one of `scope` ("$APPDATA/**") with the folders `folders` gives, which
// are themselves taken at their real location; and it must be a regular file. The file is opened without
// following any symbolic link below its folder, so a link swapped in after the check is not followed.
// Errors: "asset_forbidden" (malformed, or outside the scope, even when the file exists),
// "asset_not_found" (inside the scope but no regular file there).
std::expected<LocalAssetFile, larkspan::Error> open_local_asset(std::string_view url_path,
                                                                std::span<const std::string> scope,
                                                                const PathVariables& folders);

}  // namespace appshell
