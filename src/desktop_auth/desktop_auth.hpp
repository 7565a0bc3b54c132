// The desktop Apple sign-in session: the request record and the session, which this platform lacks.
#pragma once

#include <expected>
#include <string>

#include "base/command_args.hpp"

namespace larkspan::desktop_auth {

struct DesktopAppleSignInRequest {
  std::string start_url;
  std::string callback_scheme;
};

const RecordSpec& desktop_apple_sign_in_request_spec();  // {startUrl, callbackScheme}
DesktopAppleSignInRequest desktop_apple_sign_in_request_from(const Json& record);

// Runs the sign-in session (blocking) and answers the callback address it came back to; on this
// platform always "unsupported_platform".
std::expected<std::string, std::string> run_apple_sign_in_session(const DesktopAppleSignInRequest& request);

}  // namespace larkspan::desktop_auth
