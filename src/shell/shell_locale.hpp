// The tray menu's locale: one of the four interface locales, parsed leniently from any language name.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace larkspan {

enum class ShellLocale { EnUs, ZhCn, FrFr, EsEs };

struct AppState;

inline constexpr const char* kShellLocalePoisoned = "shell_locale_state_poisoned";

// "en-US", "zh-CN", "fr-FR", "es-ES".
std::string_view shell_locale_code(ShellLocale locale);

// Trimmed of Unicode white space; blank means the operating system's locale; "_" reads as "-"; letter case is ignored;
// the first two letters choose ("zh", "fr", "es"), anything else (a single letter too) is "en-US".
ShellLocale parse_shell_locale(std::string_view text);

// Reads one environment variable; nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// The user's preferred interface language as the environment gives it: LANGUAGE (a colon list: its
// first entry), LC_ALL, LC_MESSAGES, LANG; the first that is not blank. Nothing when all are blank.
std::optional<std::string> preferred_ui_language(const EnvLookup& env = process_env);

// The ShellLocale of the operating system's language; "en-US" when it reports none.
ShellLocale detect_system_locale(const EnvLookup& env = process_env);

// Reads the shell locale from the application state under its lock.
std::expected<ShellLocale, std::string> current_shell_locale(AppState& state);

}  // namespace larkspan
