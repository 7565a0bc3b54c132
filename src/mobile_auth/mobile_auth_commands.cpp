/*
 * Runs the mobile sign-in commands against the MobileAuth object held in the app's state. Each
 * command looks that object up first and rejects with a text naming the command when it is absent;
 * only then is a sign-in payload parsed and the operation called.
 */
#include "mobile_auth/mobile_auth_commands.hpp"

#include "appshell/plugin_support.hpp"
#include "mobile-auth/lib.hpp"

namespace larkspan::mobile_auth {
namespace {

// Shared ending of both sign-in commands: a result becomes JSON, an error a rejection.
CommandResult reduce(const std::expected<NativeSignInResult, Error>& result) {
  if (!result) return reject_with(result.error().code);
  return to_json(*result);
}

}  // namespace

CommandResult sign_in_with_apple_command(appshell::App& app, const Json& payload) {
  auto plugin = app.state().get<MobileAuth>();
  if (!plugin) return reject_with(state_missing_text("mobile_auth_sign_in_with_apple"));
  return reduce(plugin->sign_in_with_apple(apple_sign_in_request_from(payload)));
}

CommandResult sign_in_with_google_command(appshell::App& app, const Json& payload) {
  auto plugin = app.state().get<MobileAuth>();
  if (!plugin) return reject_with(state_missing_text("mobile_auth_sign_in_with_google"));
  return reduce(plugin->sign_in_with_google(google_sign_in_request_from(payload)));
}

CommandResult clear_google_credential_state_command(appshell::App& app) {
  auto plugin = app.state().get<MobileAuth>();
  if (!plugin) return reject_with(state_missing_text("mobile_auth_clear_google_credential_state"));
  // Success carries no sign-in result, so reduce does not fit here and the caller gets a JSON
  // null.
  auto cleared = plugin->clear_google_credential_state();
  if (!cleared) return reject_with(cleared.error().code);
  return Json(nullptr);
}

}  // namespace larkspan::mobile_auth
