// The calendar-mirror plugin's commands: get_permission_status, request_permission, sync_snapshot.
#pragma once

#include "appshell/invocation.hpp"
#include "appshell/plugin.hpp"

namespace larkspan::calendar_mirror {

// Takes the call when its command (after an optional "plugin:calendar-mirror|") is one of the three,
// exactly; the call is then answered from a task on the runtime.
bool handle_calendar_mirror_command(appshell::Invocation& invocation);

// The plugin as the application registers it: its name, this handler and the state setup.
appshell::Plugin calendar_mirror_plugin();

}  // namespace larkspan::calendar_mirror
