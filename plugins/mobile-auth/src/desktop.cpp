/*
 * Refuses both sign-ins with an unsupported_platform error that names the platform offering each.
 */
#include "mobile-auth/desktop.hpp"

namespace larkspan::mobile_auth::desktop {

std::expected<NativeSignInResult, Error> sign_in_with_apple(const AppleSignInRequest&) {
  return std::unexpected(Error{"unsupported_platform", "Apple native sign-in is only available on iOS"});
}

std::expected<NativeSignInResult, Error> sign_in_with_google(const GoogleSignInRequest&) {
  return std::unexpected(Error{"unsupported_platform", "Google native sign-in is only available on Android"});
}

// Succeeds without doing anything, so a caller can clear unconditionally, for instance when
// signing out.
std::expected<void, Error> clear_google_credential_state() { return {}; }

}  // namespace larkspan::mobile_auth::desktop
