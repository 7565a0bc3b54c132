/*
 * Turns an incoming call into an answer from the calendar-mirror state. The handler checks the
 * command name on the caller's thread, then hands the rest to a runtime task, which decodes the
 * payload if there is one, fetches the state and answers through the responder. That state has to
 * be in the store first, which the setup hook of the plugin object takes care of.
 */
#include "calendar-mirror/commands.hpp"

#include "appshell/app.hpp"
#include "calendar-mirror/lib.hpp"
#include "appshell/plugin_support.hpp"

namespace larkspan::calendar_mirror {

bool handle_calendar_mirror_command(appshell::Invocation& invocation) {
  const std::string name = invocation.plugin_command.empty() ? plugin_command_name(invocation.command, kPluginName)
                                                             : invocation.plugin_command;
  // A refusal comes before anything is moved out, so the invocation is still whole for the caller.
  if (name != "get_permission_status" && name != "request_permission" && name != "sync_snapshot") return false;
  const std::string label = plugin_call_label(name, kPluginName);
  appshell::App* app = invocation.app;
  auto responder = invocation.responder;
  // The task may outlive the invocation, so it captures its own copies and takes over the
  // arguments; invocation.args must not be read after this.
  app->runtime().spawn([app, responder, args = std::move(invocation.args), name, label] {
    std::optional<SyncSnapshotRequest> request;
    if (name == "sync_snapshot") {
      // Decoded before the state lookup, so a bad payload is reported even when the state is
      // missing.
      auto decoded = decode_args(label, {record_arg("payload", sync_snapshot_request_spec())}, args);
      if (!decoded) return responder->reject(decoded.error());
      request = sync_snapshot_request_from(decoded->json("payload"));
    }
    auto state = app->state().get<CalendarMirror>();
    if (!state) return responder->reject(state_missing_text(label));
    if (name == "get_permission_status") return answer_plugin_call(*responder, state->get_permission_status());
    if (name == "request_permission") return answer_plugin_call(*responder, state->request_permission());
    // Only sync_snapshot gets this far, so request has been filled above.
    auto synced = state->sync_snapshot(*request);
    if (synced) return responder->resolve(*synced);
    responder->reject(to_json(synced.error()));
  });
  return true;
}

appshell::Plugin calendar_mirror_plugin() {
  return appshell::Plugin{kPluginName, handle_calendar_mirror_command,
                          [](appshell::App& app) -> std::expected<void, std::string> {
                            setup(app);
                            return {};
                          }};
}

}  // namespace larkspan::calendar_mirror
