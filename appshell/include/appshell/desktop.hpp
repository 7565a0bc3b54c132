// The desktop implementations of Notifier (libnotify) and Opener (the default handler of a URI).
#pragma once

#include <memory>
#include <string>

#include "appshell/platform.hpp"

namespace appshell {

// notify_init succeeds without a notification service; only showing fails then, with the reason.
std::unique_ptr<Notifier> make_libnotify_notifier(const std::string& app_name);

// Hands the URL to the desktop's default handler for its scheme; no shell is involved.
std::unique_ptr<Opener> make_desktop_opener();

}  // namespace appshell
