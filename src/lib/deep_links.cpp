#include "lib/deep_links.hpp"

#include <exception>

#include "base/logging.hpp"
#include "base/text.hpp"
#include "base/url.hpp"
#include "shell/tray_menu.hpp"

namespace larkspan {
namespace {

constexpr std::string_view kScheme = "larkspan";

}  // namespace

std::optional<std::string> is_app_deep_link(std::string_view argument) {
  argument = trim_unicode(argument);
  if (argument.size() > kMaxDeepLinkBytes) return std::nullopt;
  // A link reaches the page as it stands: only well-formed text without control characters (C0, DEL,
  // C1) goes on, so no line break, NUL or escape sequence travels with it.
  if (!is_valid_utf8(argument)) return std::nullopt;
  for (size_t i = 0; i < argument.size(); ++i) {
    const auto byte = static_cast<unsigned char>(argument[i]);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
    if (byte == 0xc2 && i + 1 < argument.size() && static_cast<unsigned char>(argument[i + 1]) < 0xa0)
      return std::nullopt;
  }
  // The program's scheme in any letter case, then "//".
  if (url_scheme(argument) != kScheme || !argument.substr(kScheme.size() + 1).starts_with("//")) return std::nullopt;
  return std::string(argument);
}

void forward_deep_links(appshell::App& app, const std::vector<std::string>& args, const std::string&) {
  std::vector<std::string> links;
  for (const auto& argument : args) {
    if (auto link = is_app_deep_link(argument)) links.push_back(std::move(*link));
  }
  if (!links.empty()) {
    size_t count = links.size();
    try {
      app.events().emit(kDeepLinkEvent, appshell::Json(std::move(links)));
      logging::info(logging::kAppTarget, "forwarded " + std::to_string(count) + " deep link(s) to existing instance");
    } catch (const std::exception& error) {
      // Emitting has no error result; a failure (the payload cannot be serialised) surfaces as an
      // exception at this boundary. It is logged and the focus request still follows.
      logging::warn(logging::kAppTarget,
                    std::string("failed to forward deep links to existing instance: ") + error.what());
    }
  }
  // Focus only: a hidden window stays hidden until the tray's "show".
  if (auto window = main_window(app)) window->set_focus();
}

}  // namespace larkspan
