/*
 * Routes the sign-in commands to the mobile-auth state. The handler claims a call by its name and
 * leaves the work to a runtime task, which answers through the responder captured with it. The two
 * sign-in commands share one path that differs only in record spec and state method, while
 * clearing the credential state takes a branch of its own without a payload.
 */
#include "mobile-auth/commands.hpp"

#include <memory>
#include <string_view>

#include "appshell/app.hpp"
#include "appshell/plugin_support.hpp"
#include "mobile-auth/lib.hpp"

namespace larkspan::mobile_auth {

bool handle_mobile_auth_command(appshell::Invocation& invocation) {
  // A plugin command already split off by the caller wins; otherwise the name is derived from the
  // full command.
  const std::string name = invocation.plugin_command.empty() ? plugin_command_name(invocation.command, kPluginName)
                                                             : invocation.plugin_command;
  if (name != "sign_in_with_apple" && name != "sign_in_with_google" && name != "clear_google_credential_state") {
    return false;
  }
  const std::string label = plugin_call_label(name, kPluginName);
  appshell::App* app = invocation.app;
  auto responder = invocation.responder;
  Json args = std::move(invocation.args);
  // The task holds its own copies because the invocation may be gone when it runs.
  app->runtime().spawn([app, responder, args = std::move(args), name, label] {
    auto state = app->state().get<MobileAuth>();
    if (name == "clear_google_credential_state") {
      if (!state) return responder->reject(state_missing_text(label));
      auto cleared = state->clear_google_credential_state();
      // Success carries no value, so the caller receives null.
      if (cleared) return responder->resolve(nullptr);
      return responder->reject(to_json(cleared.error()));
    }
    const bool apple = name == "sign_in_with_apple";
    auto decoded = decode_args(
        label, {record_arg("payload", apple ? apple_sign_in_request_spec() : google_sign_in_request_spec())}, args);
    if (!decoded) return responder->reject(decoded.error());
    // Checked after decoding, so for the sign-in commands a bad payload is reported ahead of
    // missing state.
    if (!state) return responder->reject(state_missing_text(label));
    const Json& payload = decoded->json("payload");
    if (apple) return answer_plugin_call(*responder, state->sign_in_with_apple(apple_sign_in_request_from(payload)));
    answer_plugin_call(*responder, state->sign_in_with_google(google_sign_in_request_from(payload)));
  });
  return true;
}

appshell::Plugin mobile_auth_plugin() {
  return appshell::Plugin{kPluginName, handle_mobile_auth_command,
                          [](appshell::App& app) -> std::expected<void, std::string> {
                            setup(app);
                            return {};
                          }};
}

}  // namespace larkspan::mobile_auth
