// The calendar-mirror plugin: its records, its state and its registration.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "appshell/app.hpp"
#include "appshell/plugin_support.hpp"
#include "base/command_args.hpp"

namespace larkspan::calendar_mirror {

inline constexpr const char* kPluginName = "calendar-mirror";

using Error = PluginError;

struct CalendarMirrorEvent {
  std::string id, task_id, title, notes, start_at, end_at, deep_link, updated_at;
};
struct SyncSnapshotRequest {
  std::vector<CalendarMirrorEvent> events;
};

enum class CalendarPermissionStatus { Granted, Denied, Default, Unsupported };
nlohmann::json to_json(CalendarPermissionStatus status);  // {"status": "granted" | ...}

const RecordSpec& calendar_mirror_event_spec();
const RecordSpec& sync_snapshot_request_spec();
SyncSnapshotRequest sync_snapshot_request_from(const Json& record);

// The plugin's state: the running application.
struct CalendarMirror {
  appshell::App* app = nullptr;

  std::expected<CalendarPermissionStatus, Error> get_permission_status() const;
  std::expected<CalendarPermissionStatus, Error> request_permission() const;
  std::expected<Json, Error> sync_snapshot(const SyncSnapshotRequest& request) const;
};

// Puts the plugin state into the state store unless one is already there; never fails.
void setup(appshell::App& app);

}  // namespace larkspan::calendar_mirror
