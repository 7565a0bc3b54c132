/*
 * Renders a plugin error as JSON, as a bracketed line of text that the stream operator reuses, and
 * as a quoted form for debugging.
 */
#include "appshell/plugin_support.hpp"

namespace larkspan {

nlohmann::json to_json(const PluginError& error) {
  return nlohmann::json{{"code", error.code}, {"message", error.message}};
}

std::string to_text(const PluginError& error) { return "[" + error.code + "] " + error.message; }

namespace {
std::string debug_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // Only quotes and backslashes are escaped; a newline in the text stays a raw newline.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}
}  // namespace

std::string to_debug(const PluginError& error) {
  return "Error { code: " + debug_quote(error.code) + ", message: " + debug_quote(error.message) + " }";
}

std::ostream& operator<<(std::ostream& out, const PluginError& error) { return out << to_text(error); }

}  // namespace larkspan
