// The shell's published plugins, as the web interface calls them, and the ones registered by name.
#pragma once

#include <optional>
#include <string>

#include "appshell/plugin.hpp"

namespace appshell {

inline constexpr std::string_view kShellVersion = "2.10.2";

Plugin os_plugin();                     // platform, os_type, family, arch, version, exe_extension, locale, hostname
Plugin opener_plugin();                 // open_url: http(s) only, within the grant's scope
Plugin notification_plugin();           // notify / permission answers, through App::notifier()
Plugin event_plugin();                  // listen, unlisten, emit, emit_to
Plugin app_plugin();                    // name, version, identifier, shell_version, bundle_type
Plugin deep_link_plugin();              // get_current (the launch URLs are not kept: nothing)
Plugin named_plugin(std::string name);  // registered by name only

// The values the os plugin answers (also baked into the page's bridge script).
std::string os_version();  // the kernel release
// The user's locale from LANGUAGE, LC_ALL, LC_MESSAGES, LANG (first set), as a BCP-47 tag.
std::optional<std::string> os_locale();
std::optional<std::string> bcp47_from_posix_locale(std::string_view value);

}  // namespace appshell
