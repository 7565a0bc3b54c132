// The mobile-auth plugin: its records, its state and its registration.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "appshell/app.hpp"
#include "appshell/plugin_support.hpp"
#include "base/command_args.hpp"

namespace larkspan::mobile_auth {

inline constexpr const char* kPluginName = "mobile-auth";

using Error = PluginError;

struct AppleSignInRequest {
  std::string nonce;
};
struct GoogleSignInRequest {
  std::string server_client_id;
  std::string nonce;
};
struct NativeSignInResult {
  std::string id_token;
};
nlohmann::json to_json(const NativeSignInResult& result);  // {"idToken"}

const RecordSpec& apple_sign_in_request_spec();
const RecordSpec& google_sign_in_request_spec();
AppleSignInRequest apple_sign_in_request_from(const Json& record);
GoogleSignInRequest google_sign_in_request_from(const Json& record);

// The plugin's state: the running application.
struct MobileAuth {
  appshell::App* app = nullptr;

  std::expected<NativeSignInResult, Error> sign_in_with_apple(const AppleSignInRequest& request) const;
  std::expected<NativeSignInResult, Error> sign_in_with_google(const GoogleSignInRequest& request) const;
  std::expected<void, Error> clear_google_credential_state() const;
};

// Puts the plugin state into the state store unless one is already there; never fails.
void setup(appshell::App& app);

}  // namespace larkspan::mobile_auth
