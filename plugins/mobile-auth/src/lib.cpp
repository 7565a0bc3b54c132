/*
 * Holds the record specs of the sign-in requests, their conversion to structs and the plugin
 * state, whose methods forward to the desktop functions. Each spec and its conversion function
 * must use the same keys.
 */
#include "mobile-auth/lib.hpp"

#include <memory>

#include "mobile-auth/desktop.hpp"

namespace larkspan::mobile_auth {

nlohmann::json to_json(const NativeSignInResult& result) { return nlohmann::json{{"idToken", result.id_token}}; }

const RecordSpec& apple_sign_in_request_spec() {
  static const RecordSpec spec{"AppleSignInRequest", {{"nonce", text_reader()}}};
  return spec;
}

const RecordSpec& google_sign_in_request_spec() {
  static const RecordSpec spec{"GoogleSignInRequest", {{"serverClientId", text_reader()}, {"nonce", text_reader()}}};
  return spec;
}

AppleSignInRequest apple_sign_in_request_from(const Json& record) {
  // An absent nonce becomes an empty string here instead of throwing; requiring it is left to the
  // decoding step.
  return AppleSignInRequest{record.value("nonce", std::string())};
}

GoogleSignInRequest google_sign_in_request_from(const Json& record) {
  // Both members are strings, so swapping these two values would still compile; the order follows
  // GoogleSignInRequest.
  return GoogleSignInRequest{record.value("serverClientId", std::string()), record.value("nonce", std::string())};
}

std::expected<NativeSignInResult, Error> MobileAuth::sign_in_with_apple(const AppleSignInRequest& request) const {
  return desktop::sign_in_with_apple(request);
}

std::expected<NativeSignInResult, Error> MobileAuth::sign_in_with_google(const GoogleSignInRequest& request) const {
  return desktop::sign_in_with_google(request);
}

std::expected<void, Error> MobileAuth::clear_google_credential_state() const {
  return desktop::clear_google_credential_state();
}

// The state keeps a plain pointer to the application and does not own it.
void setup(appshell::App& app) { app.state().manage(std::make_shared<MobileAuth>(MobileAuth{&app})); }

}  // namespace larkspan::mobile_auth
