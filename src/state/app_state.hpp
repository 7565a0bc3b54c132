// The application's managed state: the shell locale and the hotkey registry, each behind its own lock.
#pragma once

#include <vector>

#include "shell/shell_locale.hpp"
#include "state/guarded.hpp"
#include "state/local_hotkey.hpp"

namespace larkspan {

struct AppState {
  Guarded<ShellLocale> shell_locale;
  Guarded<std::vector<LocalHotkey>> hotkeys;
};

}  // namespace larkspan
