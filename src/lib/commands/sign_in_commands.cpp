// The rows of the four sign-in commands; all run as tasks and reject with a bare code.
#include "desktop_auth/desktop_auth.hpp"
#include "lib/commands/command_table.hpp"
#include "mobile-auth/lib.hpp"
#include "mobile_auth/mobile_auth_commands.hpp"

namespace larkspan {

// The desktop row is Blocking because its body works through the session before it returns, while
// the three mobile rows are Async and pass on what their command functions return. The desktop row
// also sets its FailureForm here.
std::vector<CommandSpec> sign_in_commands() {
  using appshell::App;
  std::vector<CommandSpec> rows;
  rows.push_back({"desktop_auth_sign_in_with_apple",
                  CommandKind::Blocking,
                  {record_arg("payload", desktop_auth::desktop_apple_sign_in_request_spec())},
                  [](App&, const CommandArgs& args) -> CommandResult {
                    // The row's record spec and this conversion describe the same request, so a
                    // change to its fields has to keep both in step.
                    auto request = desktop_auth::desktop_apple_sign_in_request_from(args.json("payload"));
                    // Yields either the callback or an error, and the error is passed to
                    // reject_with as it is.
                    auto callback = desktop_auth::run_apple_sign_in_session(request);
                    if (!callback) return reject_with(callback.error());
                    return Json(*callback);
                  },
                  // The sign-in commands reject with bare codes; a body without an outcome is "failed".
                  FailureForm{.code = "failed", .bare = true}});
  rows.push_back({"mobile_auth_sign_in_with_apple",
                  CommandKind::Async,
                  {record_arg("payload", mobile_auth::apple_sign_in_request_spec())},
                  [](App& app, const CommandArgs& args) {
                    // The result is returned untouched, so success and rejection are both shaped
                    // inside the command function, as in the two rows below.
                    return mobile_auth::sign_in_with_apple_command(app, args.json("payload"));
                  }});
  rows.push_back({"mobile_auth_sign_in_with_google",
                  CommandKind::Async,
                  {record_arg("payload", mobile_auth::google_sign_in_request_spec())},
                  [](App& app, const CommandArgs& args) {
                    return mobile_auth::sign_in_with_google_command(app, args.json("payload"));
                  }});
  rows.push_back(
      {"mobile_auth_clear_google_credential_state", CommandKind::Async, {}, [](App& app, const CommandArgs&) {
         return mobile_auth::clear_google_credential_state_command(app);
       }});
  return rows;
}

}  // namespace larkspan
