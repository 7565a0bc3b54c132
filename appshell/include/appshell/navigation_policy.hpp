// Where a navigation of the main window may go. The window holds the command bridge, so only the
// interface's own pages load in it; other addresses go to the system's handler or nowhere.
#pragma once

#include <cstddef>
#include <string_view>

#include "appshell/context.hpp"

namespace appshell {

enum class NavigationRoute {
  kStay,     // load in the window: a page of a trusted origin, about:blank or about:srcdoc
  kHandOff,  // open with the system's handler instead
  kRefuse,   // load nothing
};

// `new_window` marks a request for a new window (window.open, target=_blank, or a link aimed at a frame
// that may not be reached, such as _top from a sandboxed frame). No second window opens: telephone and
// mail links go to their handler, web addresses of other origins only when the opener's scope would let
// the page open them; anything else is refused. The interface's own pages are refused too: the top
// document loads them in its own window itself (the bridge script), so a request that reaches the shell
// comes from a frame inside the page, which may not steer the window (WebKit does not say which frame
// asked). Navigations of the window itself by a frame WebKit already holds to the frame's sandbox and
// to the user's gesture.
NavigationRoute route_navigation(const Context& context, std::string_view window_label, std::string_view page_url,
                                 std::string_view target_url, bool new_window);

// Told to the page whose user asked for an address the window refused ({"url": the address}), so
// that the page can show it for copying. Longer addresses (inline data) are not worth showing.
inline constexpr std::string_view kOpenRefusedEvent = "larkspan://open-refused";
inline constexpr std::size_t kMaxRefusedUrlBytes = 8192;

// Whether a page may use the camera and the microphone: only the interface's own origin may.
bool may_capture_media(std::string_view page_url);

}  // namespace appshell
