/*
 * Describes and reads the Apple sign-in request record, whose two text members both default to
 * empty when absent; the session itself ignores the request and fails at once.
 */
#include "desktop_auth/desktop_auth.hpp"

namespace larkspan::desktop_auth {

const RecordSpec& desktop_apple_sign_in_request_spec() {
  // Built on the first call and shared by later ones, so the returned reference stays valid.
  static const RecordSpec spec{"DesktopAppleSignInRequest",
                               {{"startUrl", text_reader()}, {"callbackScheme", text_reader()}}};
  return spec;
}

DesktopAppleSignInRequest desktop_apple_sign_in_request_from(const Json& record) {
  return DesktopAppleSignInRequest{record.value("startUrl", std::string()),
                                   record.value("callbackScheme", std::string())};
}

std::expected<std::string, std::string> run_apple_sign_in_session(const DesktopAppleSignInRequest&) {
  return std::unexpected(std::string("unsupported_platform"));
}

}  // namespace larkspan::desktop_auth
