// The folders tray icon files live in (the indicator takes icons only as files): one per process, named
// by its user and process id, under the runtime folder. A quit ends the process without running the
// tray's destructor, so the folder is removed at the quit itself, and the folders of processes that
// ended some other way are removed at the next start.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>

namespace appshell {

// The runtime folder ($XDG_RUNTIME_DIR), or the temporary folder where there is none.
std::filesystem::path tray_folder_base();

// The folder of `pid`'s icons under `base`.
std::filesystem::path tray_folder(const std::filesystem::path& base, uid_t uid, pid_t pid);

// Removes `name`'s files and then `name` under `base`, only when it is a real folder (never followed
// through a symbolic link) owned by `uid`; a folder inside it is left, and so is it then. Answers
// whether it is gone.
bool remove_tray_folder(const std::filesystem::path& base, const std::string& name, uid_t uid);

// Removes the folders under `base` of `uid`'s processes that are no longer `alive`, never `self`'s;
// answers how many went.
std::size_t remove_ended_tray_folders(const std::filesystem::path& base, uid_t uid, pid_t self,
                                      const std::function<bool(pid_t)>& alive);

// Whether a process of that id runs (anyone's).
bool process_alive(pid_t pid);

// This process's folder.
std::filesystem::path own_tray_folder();

// At the quit: this process's folder goes.
void remove_own_tray_folder();

// At start: the folders of this user's processes that have ended go.
void remove_ended_tray_folders();

}  // namespace appshell
