// Where a navigation of the main window may go. The window holds the command bridge, so only the
// interface's own pages load in it; other addresses go to the system's handler or nowhere.
#pragma once

#include <cstddef>
#include <string_view>

#include "appshell/context.hpp"

namespace appshell {

enum class NavigationRoute {
  kStay,      // load in the window: a page of a trusted origin, about:blank or about:srcdoc
  kLoadHere,  // a new-window request for one of the interface's own pages: load it in this window instead
  kHandOff,   // open with the system's handler instead
  kRefuse,    // load nothing
};

// `new_window` marks a request for a new window (window.open, target=_blank). No second window opens:
// the interface's own pages load in the requesting window (they carry their own way back), telephone
// and mail links go to their handler, web addresses of other origins only when the opener's scope
// would let the page open them; anything else is refused.
NavigationRoute route_navigation(const Context& context, std::string_view window_label, std::string_view page_url,
                                 std::string_view target_url, bool new_window);

// Told to the page whose user asked for an address the window refused ({"url": the address}), so
// that the page can show it for copying. Longer addresses (inline data) are not worth showing.
inline constexpr std::string_view kOpenRefusedEvent = "larkspan://open-refused";
inline constexpr std::size_t kMaxRefusedUrlBytes = 8192;

// Whether a page may use the camera and the microphone: only the interface's own origin may.
bool may_capture_media(std::string_view page_url);

}  // namespace appshell
