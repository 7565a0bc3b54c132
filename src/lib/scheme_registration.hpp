// Makes "larkspan://" links open this program: a desktop entry for the scheme in the user's
// applications folder, set as the scheme's default handler.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace larkspan {

inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/larkspan";
inline constexpr std::string_view kSchemeDesktopId = "larkspan-url-handler.desktop";

// The desktop entry text that starts `executable` with the link as its one argument.
std::string scheme_desktop_entry(const std::filesystem::path& executable);

// $XDG_DATA_HOME/applications (or ~/.local/share/applications).
std::filesystem::path user_applications_dir();

// Writes the entry when it is missing or names another program, and makes it the scheme's default
// handler. `changed` tells whether anything was written.
std::expected<bool, std::string> register_url_scheme(const std::filesystem::path& executable);

// The running program's own file.
std::expected<std::filesystem::path, std::string> own_executable();

}  // namespace larkspan
