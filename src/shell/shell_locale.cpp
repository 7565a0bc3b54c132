/*
 * Maps free-form language names to the four interface locales and back to their codes. Text given
 * by a caller and text found in the environment both end in map_language, so the same rules apply
 * to both; blank text is what sends the parser to the environment.
 */
#include "shell/shell_locale.hpp"

#include <cctype>
#include <cstdlib>

#include "state/app_state.hpp"
#include "base/text.hpp"

namespace larkspan {
namespace {

// The mapping of a non-blank, trimmed language name.
ShellLocale map_language(std::string_view text) {
  std::string value;
  value.reserve(text.size());
  for (char c : text) {
    // The cast matters for UTF-8 text: std::tolower is undefined for negative char values other
    // than EOF.
    value.push_back(c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (value.size() < 2) return ShellLocale::EnUs;
  // Nothing after two characters is checked, so "zhx" is Chinese, while "_zh" gives "-z" and falls
  // through to English.
  std::string_view prefix = std::string_view(value).substr(0, 2);
  if (prefix == "zh") return ShellLocale::ZhCn;
  if (prefix == "fr") return ShellLocale::FrFr;
  if (prefix == "es") return ShellLocale::EsEs;
  return ShellLocale::EnUs;
}

}  // namespace

std::string_view shell_locale_code(ShellLocale locale) {
  switch (locale) {
    case ShellLocale::ZhCn: return "zh-CN";
    case ShellLocale::FrFr: return "fr-FR";
    case ShellLocale::EsEs: return "es-ES";
    case ShellLocale::EnUs: break;
  }
  return "en-US";
}

ShellLocale parse_shell_locale(std::string_view text) {
  text = trim_unicode(text);
  if (text.empty()) return detect_system_locale();
  return map_language(text);
}

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> preferred_ui_language(const EnvLookup& env) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = env(name);
    if (!value) continue;
    std::string_view entry = *value;
    // Without a colon, find gives npos and the whole value stays. " :de" leaves a blank entry, so
    // the next variable is tried and "de" is not.
    if (std::string_view(name) == "LANGUAGE") entry = entry.substr(0, entry.find(':'));
    entry = trim_unicode(entry);
    // Copied because entry points into value, which ends with this iteration.
    if (!entry.empty()) return std::string(entry);
  }
  return std::nullopt;
}

ShellLocale detect_system_locale(const EnvLookup& env) {
  auto language = preferred_ui_language(env);
  if (!language) return ShellLocale::EnUs;
  return map_language(*language);
}

std::expected<ShellLocale, std::string> current_shell_locale(AppState& state) {
  return state.shell_locale.with([](ShellLocale& locale) { return locale; }, std::string(kShellLocalePoisoned));
}

}  // namespace larkspan
