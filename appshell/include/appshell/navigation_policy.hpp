// Where a navigation of the main window may go. The window holds the command bridge, so only the
// interface's own pages load in it; other addresses go to the system's handler or nowhere.
#pragma once

#include <string_view>

#include "appshell/context.hpp"

namespace appshell {

enum class NavigationRoute {
  kStay,     // load in the window: a page of a trusted origin, about:blank or about:srcdoc
  kHandOff,  // open with the system's handler instead
  kRefuse,   // load nothing
};

// `new_window` marks a request for a new window (window.open, target=_blank), which never loads
// here. Telephone and mail links go to their handler; web addresses of other origins only when the
// opener's scope would let the page open them; anything else is refused.
NavigationRoute route_navigation(const Context& context, std::string_view window_label, std::string_view page_url,
                                 std::string_view target_url, bool new_window);

// Whether a page may use the camera and the microphone: only the interface's own origin may.
bool may_capture_media(std::string_view page_url);

}  // namespace appshell
