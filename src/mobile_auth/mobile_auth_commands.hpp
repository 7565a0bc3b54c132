// The application's mobile sign-in commands: they call the mobile-auth plugin's operations and pass
// on only the code of a failure.
#pragma once

#include "lib/commands/command_table.hpp"

namespace larkspan::mobile_auth {

CommandResult sign_in_with_apple_command(appshell::App& app, const Json& payload);
CommandResult sign_in_with_google_command(appshell::App& app, const Json& payload);
CommandResult clear_google_credential_state_command(appshell::App& app);

}  // namespace larkspan::mobile_auth
