#include "appshell/navigation_policy.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "appshell/bridge.hpp"
#include "appshell/permissions.hpp"

namespace appshell {
namespace {

const Context& context() {
  static const Context c = generated_context(AssetTable{});
  return c;
}

struct RouteCase {
  const char* target;
  bool new_window;
  NavigationRoute route;
};

TEST(NavigationPolicy, OnlyTheInterfaceLoadsInTheWindow) {
  const std::string prod_api = std::string("https://") + LARKSPAN_PROD_API_HOST + "/api/v1/auth/google/desktop/start";
  const RouteCase cases[] = {
      {"app://localhost/today/", false, NavigationRoute::kStay},
      {"about:blank", false, NavigationRoute::kStay},
      {"about:srcdoc", false, NavigationRoute::kStay},
      {"about:srcdoc", true, NavigationRoute::kRefuse},
      // no second window, and no new-window request moves this one: the top document loads our own
      // pages here itself, so such a request comes from a frame inside the page
      {"app://localhost/privacy", true, NavigationRoute::kRefuse},
      {"app://localhost.evil.test/privacy", true, NavigationRoute::kRefuse},
      {"tel:400-161-9995", false, NavigationRoute::kHandOff},
      {"TEL:400-161-9995", true, NavigationRoute::kHandOff},
      {"mailto:help@example.test", false, NavigationRoute::kHandOff},
      // web addresses go out only where the opener's scope lets the page open them: the service's API
      {"http://127.0.0.1:5066/api/v1/auth/apple/desktop/start?x=1", false, NavigationRoute::kHandOff},
      {prod_api.c_str(), true, NavigationRoute::kHandOff},
      {"https://example.test/", false, NavigationRoute::kRefuse},
      {"https://example.test/", true, NavigationRoute::kRefuse},
      {"file:///etc/passwd", false, NavigationRoute::kRefuse},
      {"javascript:alert(1)", true, NavigationRoute::kRefuse},
      {"larkspan://auth/desktop/callback", false, NavigationRoute::kRefuse},
      {"", false, NavigationRoute::kRefuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_navigation(context(), "main", "app://localhost/crisis/", c.target, c.new_window), c.route)
        << c.target << (c.new_window ? " (new window)" : "");
  }
}

TEST(NavigationPolicy, HandsWebAddressesOutOnlyForPagesTheOpenerServes) {
  const char* api = "http://127.0.0.1:5066/api/v1/auth/google/desktop/start";
  EXPECT_EQ(route_navigation(context(), "main", "app://localhost/login/", api, false), NavigationRoute::kHandOff);
  // another window, or a page of a foreign origin, has no opener grant
  EXPECT_EQ(route_navigation(context(), "other", "app://localhost/login/", api, false), NavigationRoute::kRefuse);
  EXPECT_EQ(route_navigation(context(), "main", "https://example.test/", api, false), NavigationRoute::kRefuse);
}

TEST(NavigationPolicy, OnlyTheInterfaceMayCaptureMedia) {
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/companion/", true},        {"app://localhost/companion-bak/?task=1", true},
      {"APP://LOCALHOST/companion/", true},        {"app://localhost.evil.test/companion/", false},
      {"app://other/companion/", false},           {"https://example.test/", false},
      {"http://127.0.0.1:5065/companion/", false}, {"about:blank", false},
      {"data:text/html,<p>x</p>", false},          {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(may_capture_media(url), allowed) << url;
}

// Every check that asks "is this our page?" or "may this address go out?" reads the URL alike: the
// bridge's trust, the permission table's app origin, the window's navigation and the opener's scope.
struct HostileCase {
  const char* url;
  bool app_page;  // one of the interface's own pages
  bool goes_out;  // an address of the service the opener's scope names
};

TEST(NavigationPolicy, HostileUrlsGetTheSameAnswerFromEveryCheck) {
  const HostileCase cases[] = {
      {"app://localhost/today/", true, false},
      {"APP://LOCALHOST/today/", true, false},
      {"app://local%68ost/", true, false},
      {"app://user@localhost/", false, false},
      {"app://@localhost/", false, false},
      {"app://localhost:0/", false, false},
      {"app://localhost.evil.test/", false, false},
      {"app://localhost%2F@evil.test/", false, false},
      {"app:///today/", false, false},
      {"app:today", false, false},
      {"http://127.0.0.1:5066/api/v1/x", false, true},
      {"HTTP://127.0.0.1:05066/api/v1/x", false, true},
      {"http://127.0.0.1:5066/api/%2e%2e/x", false, true},
      {"http://127.0.0.1:5066@evil.test/api/", false, false},
      {"http://evil.test@127.0.0.1:5066/api/", false, false},
      {"http://evil.test\\@127.0.0.1:5066/api/", false, false},
      {"http://127.0.0.1:65602/api/", false, false},
      {"http://[::1]:5066/api/", false, false},
      {"http://127.0.0.1:5066/%zz", false, false},
      {"http:///127.0.0.1:5066/api/", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto origin = origin_of(c.url);
    EXPECT_EQ(origin && is_trusted_origin(*origin), c.app_page);
    EXPECT_EQ(is_app_origin(c.url), c.app_page);
    EXPECT_EQ(route_navigation(context(), "main", "app://localhost/login/", c.url, false) == NavigationRoute::kStay,
              c.app_page);
    EXPECT_EQ(url_matches("http://127.0.0.1:5066/**", c.url), c.goes_out);
    EXPECT_EQ(route_navigation(context(), "main", "app://localhost/login/", c.url, false) == NavigationRoute::kHandOff,
              c.goes_out);
    // A page at a hostile address is no app page to the permission table either.
    if (!c.app_page && !c.goes_out) {
      EXPECT_EQ(route_navigation(context(), "main", c.url, "http://127.0.0.1:5066/api/v1/x", false),
                NavigationRoute::kRefuse);
    }
  }
}

}  // namespace
}  // namespace appshell
