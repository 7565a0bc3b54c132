#include "appshell/local_assets.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <utility>

#include <glib.h>

#include "base/glib_handles.hpp"

namespace appshell {

namespace {

namespace fs = std::filesystem;
using larkspan::Error;
using larkspan::make_error;

// Longer than any path the system can open.
constexpr size_t kMaxUrlPath = 3 * 4096;

std::unexpected<Error> forbidden() { return std::unexpected(make_error("asset_forbidden")); }
std::unexpected<Error> not_found() { return std::unexpected(make_error("asset_not_found")); }

// The folder at its real location, or nullopt when it does not exist.
std::optional<fs::path> real_path(const fs::path& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  fs::path out(real);
  std::free(real);
  return out;
}

// "APPDATA" of "$APPDATA/**"; empty for a pattern that names no folder.
std::string_view variable_of(std::string_view pattern) {
  if (!pattern.starts_with('$')) return {};
  size_t end = 1;
  while (end < pattern.size() && (g_ascii_isalnum(pattern[end]) || pattern[end] == '_')) ++end;
  return pattern.substr(1, end - 1);
}

// The pattern of `scope` that admits `path`, or nullptr.
const std::string* admitting(std::span<const std::string> scope, const fs::path& path, const PathVariables& folders) {
  for (const auto& pattern : scope)
    if (path_matches(pattern, path, folders)) return &pattern;
  return nullptr;
}

// Opens `relative` below the folder `dir` without following any symbolic link and without leaving the
// folder; O_NONBLOCK so that a FIFO cannot hold the caller up.
int open_beneath(const fs::path& dir, const fs::path& relative) {
  int dir_fd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return -1;
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int fd = static_cast<int>(::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS)
    fd = ::openat(dir_fd, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  int saved = errno;
  ::close(dir_fd);
  errno = saved;
  return fd;
}

}  // namespace

PathVariables local_asset_folders(std::string_view identifier) {
  PathVariables folders;
  folders["APPDATA"] = fs::path(g_get_user_data_dir()) / std::string(identifier);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) folders["RESOURCE"] = exe.parent_path() / "resources";
  return folders;
}

LocalAssetFile::LocalAssetFile(LocalAssetFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size), m_path(std::move(other.m_path)) {}

LocalAssetFile::~LocalAssetFile() {
  if (m_fd >= 0) ::close(m_fd);
}

int LocalAssetFile::release() { return std::exchange(m_fd, -1); }

std::expected<LocalAssetFile, Error> open_local_asset(std::string_view url_path, std::span<const std::string> scope,
                                                      const PathVariables& folders) {
  if (url_path.size() > kMaxUrlPath) return forbidden();
  // Once only: "%252e" stays the name "%2e". Broken escapes and an encoded NUL give nullptr.
  larkspan::GCharPtr decoded(g_uri_unescape_segment(url_path.data(), url_path.data() + url_path.size(), nullptr));
  if (decoded == nullptr) return forbidden();
  const std::string text(decoded.get());
  if (!text.starts_with('/')) return forbidden();
  // "." and ".." are refused outright rather than resolved: no caller needs them.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string_view part(text.data() + start, end - start);
    if (part == "." || part == "..") return forbidden();
    start = end + 1;
  }
  const fs::path requested = fs::path(text).lexically_normal();

  // The folders at their real locations, so that a file's real location can be compared with them.
  PathVariables real_folders;
  for (const auto& [name, folder] : folders)
    if (auto real = real_path(folder)) real_folders[name] = *real;

  auto real = real_path(requested);
  if (!real) {
    // A missing file is reported as such only inside the scope; outside it the answer is the same
    // whether the file exists or not.
    bool inside = admitting(scope, requested, folders) || admitting(scope, requested, real_folders);
    return inside ? not_found() : forbidden();
  }
  const std::string* pattern = admitting(scope, *real, real_folders);
  if (pattern == nullptr) return forbidden();
  auto folder = real_folders.find(variable_of(*pattern));
  if (folder == real_folders.end()) return forbidden();

  int fd = open_beneath(folder->second, real->lexically_relative(folder->second));
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? not_found() : forbidden();
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return not_found();
  }
  return LocalAssetFile(fd, static_cast<size_t>(info.st_size), *real);
}

}  // namespace appshell
