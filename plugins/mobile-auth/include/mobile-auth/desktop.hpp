// The desktop implementation of the mobile-auth operations: no native sign-in exists here.
#pragma once

#include "mobile-auth/lib.hpp"

namespace larkspan::mobile_auth::desktop {

std::expected<NativeSignInResult, Error> sign_in_with_apple(const AppleSignInRequest& request);
std::expected<NativeSignInResult, Error> sign_in_with_google(const GoogleSignInRequest& request);
std::expected<void, Error> clear_google_credential_state();

}  // namespace larkspan::mobile_auth::desktop
