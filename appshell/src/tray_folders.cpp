/*
 * Names a process's tray icon folder by user and process id, and deletes such folders, either the
 * process's own or those whose process has ended. The sweep lists the base folder, turns names
 * back into process ids, skips itself and running processes, and passes the rest to the same
 * removal that serves a single folder. The name is built in one place and parsed in another, so
 * both must change together.
 */
#include "appshell/tray_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace appshell {
namespace {

constexpr std::string_view kPrefix = "larkspan-tray-";

// The process id in a folder name of `uid`'s ("larkspan-tray-<uid>-<pid>", digits only).
std::optional<pid_t> pid_of(std::string_view name, uid_t uid) {
  // The closing dash keeps user 100 from matching a folder of user 1000.
  std::string owner = std::string(kPrefix) + std::to_string(uid) + "-";
  if (!name.starts_with(owner)) return std::nullopt;
  std::string_view digits = name.substr(owner.size());
  // A leading zero is refused because `0702` would read as 702, whose folder has another name.
  if (digits.empty() || digits.size() > 10 || digits.front() == '0') return std::nullopt;
  pid_t pid = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  // Ten digits can still overflow, as 9999999999 does, and from_chars also accepts a minus sign.
  // Zero and negative ids must not get through, since kill() takes them as process groups.
  if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
  return pid;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Removes the folder `name` under the open folder `base_fd`: see remove_tray_folder.
bool remove_folder_at(int base_fd, const char* name, uid_t uid) {
  // Opened without following a link, then checked through the handle: what is removed is what was checked.
  Fd folder{::openat(base_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  // A folder that is already gone counts as removed; a link or a plain file fails here.
  if (folder.fd < 0) return errno == ENOENT;
  struct stat info {};
  if (::fstat(folder.fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != uid) return false;
  // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
  // the original stays open for unlinkat.
  int listing = ::dup(folder.fd);
  if (listing < 0) return false;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return false;
  }
  while (dirent* entry = ::readdir(entries)) {
    std::string_view file = entry->d_name;
    if (file == "." || file == "..") continue;
    // Files and links go; a folder inside is none of ours and stays.
    ::unlinkat(folder.fd, entry->d_name, 0);
  }
  ::closedir(entries);
  // Fails while a subfolder remains: with `icon-0.png` and `inner` inside, the icon goes, the
  // folder stays and the result is false.
  return ::unlinkat(base_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

}  // namespace

std::filesystem::path tray_folder_base() {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir && runtime_dir[0] == '/') return runtime_dir;
  std::error_code ignored;
  // On an error this is an empty path, which open() rejects, so the removals then do nothing.
  return std::filesystem::temp_directory_path(ignored);
}

std::filesystem::path tray_folder(const std::filesystem::path& base, uid_t uid, pid_t pid) {
  return base / (std::string(kPrefix) + std::to_string(uid) + "-" + std::to_string(pid));
}

bool remove_tray_folder(const std::filesystem::path& base, const std::string& name, uid_t uid) {
  Fd base_fd{::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (base_fd.fd < 0) return false;
  return remove_folder_at(base_fd.fd, name.c_str(), uid);
}

std::size_t remove_ended_tray_folders(const std::filesystem::path& base, uid_t uid, pid_t self,
                                      const std::function<bool(pid_t)>& alive) {
  Fd base_fd{::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (base_fd.fd < 0) return 0;
  int listing = ::dup(base_fd.fd);
  if (listing < 0) return 0;
  DIR* entries = ::fdopendir(listing);
  if (!entries) {
    ::close(listing);
    return 0;
  }
  std::size_t removed = 0;
  while (dirent* entry = ::readdir(entries)) {
    auto pid = pid_of(entry->d_name, uid);
    if (!pid || *pid == self || alive(*pid)) continue;
    if (remove_folder_at(base_fd.fd, entry->d_name, uid)) ++removed;
  }
  ::closedir(entries);
  return removed;
}

// Signal 0 only tests for existence, and EPERM means the process exists but belongs to someone
// else. An id reused by a new process counts as alive, so its old folder stays.
bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

std::filesystem::path own_tray_folder() { return tray_folder(tray_folder_base(), ::geteuid(), ::getpid()); }

void remove_own_tray_folder() {
  remove_tray_folder(tray_folder_base(), own_tray_folder().filename().string(), ::geteuid());
}

void remove_ended_tray_folders() {
  remove_ended_tray_folders(tray_folder_base(), ::geteuid(), ::getpid(), process_alive);
}

}  // namespace appshell
