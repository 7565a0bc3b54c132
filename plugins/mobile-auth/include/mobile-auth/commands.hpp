// The mobile-auth plugin's commands: sign_in_with_apple, sign_in_with_google, clear_google_credential_state.
#pragma once

#include "appshell/invocation.hpp"
#include "appshell/plugin.hpp"

namespace larkspan::mobile_auth {

// Takes the call when its command (after an optional "plugin:mobile-auth|") is one of the three,
// exactly; the call is then answered from a task on the runtime.
bool handle_mobile_auth_command(appshell::Invocation& invocation);

// The plugin as the application registers it: its name, this handler and the state setup.
appshell::Plugin mobile_auth_plugin();

}  // namespace larkspan::mobile_auth
