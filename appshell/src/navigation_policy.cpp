#include "appshell/navigation_policy.hpp"

#include <string>

#include "appshell/bridge.hpp"
#include "appshell/permissions.hpp"
#include "base/url.hpp"

namespace appshell {
namespace {

bool opener_admits(const Context& context, std::string_view window_label, std::string_view page_url,
                   std::string_view url) {
  const GrantEntry* grant = find_grant(context.permissions, "plugin:opener|open_url", window_label, page_url);
  if (!grant) return false;
  const ScopeRecord* scope = command_scope(context.permissions, *grant);
  return scope && !scope->allow.empty() && scope_allows_url(*scope, url);
}

}  // namespace

NavigationRoute route_navigation(const Context& context, std::string_view window_label, std::string_view page_url,
                                 std::string_view target_url, bool new_window) {
  const std::string scheme = larkspan::url_scheme(target_url).value_or("");
  if (auto origin = origin_of(target_url); origin && is_trusted_origin(*origin))
    return new_window ? NavigationRoute::kRefuse : NavigationRoute::kStay;
  // Blank and inline (srcdoc) documents are the page's own content, not another site.
  if (!new_window && (target_url == "about:blank" || target_url == "about:srcdoc")) return NavigationRoute::kStay;
  if (scheme == "tel" || scheme == "mailto") return NavigationRoute::kHandOff;
  if ((scheme == "http" || scheme == "https") && opener_admits(context, window_label, page_url, target_url))
    return NavigationRoute::kHandOff;
  return NavigationRoute::kRefuse;
}

bool may_capture_media(std::string_view page_url) { return origin_of(page_url) == std::string(kShellOrigin); }

}  // namespace appshell
