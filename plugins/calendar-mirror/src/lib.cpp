/*
 * Describes the calendar records for decoding, converts them to structs and gives the plugin its
 * state. Arguments are checked against the specs first, and only then does
 * sync_snapshot_request_from build the request from the decoded record. The state's methods pass
 * straight on to the desktop functions.
 */
#include "calendar-mirror/lib.hpp"

#include <memory>

#include "calendar-mirror/desktop.hpp"

namespace larkspan::calendar_mirror {

nlohmann::json to_json(CalendarPermissionStatus status) {
  // Indexed by the enum's value, so the order must follow CalendarPermissionStatus: Default is 2
  // and gives "default". A new status needs its name at the same position.
  static const char* const kNames[] = {"granted", "denied", "default", "unsupported"};
  return nlohmann::json{{"status", kNames[static_cast<int>(status)]}};
}

const RecordSpec& calendar_mirror_event_spec() {
  // Built on first use and then shared, so the returned reference stays valid. The keys must match
  // those read in sync_snapshot_request_from.
  static const RecordSpec spec{"CalendarMirrorEvent",
                               {{"id", text_reader()},
                                {"taskId", text_reader()},
                                {"title", text_reader()},
                                {"notes", text_reader()},
                                {"startAt", text_reader()},
                                {"endAt", text_reader()},
                                {"deepLink", text_reader()},
                                {"updatedAt", text_reader()}}};
  return spec;
}

const RecordSpec& sync_snapshot_request_spec() {
  static const RecordSpec spec{"SyncSnapshotRequest", {{"events", record_list_reader(calendar_mirror_event_spec())}}};
  return spec;
}

SyncSnapshotRequest sync_snapshot_request_from(const Json& record) {
  SyncSnapshotRequest request;
  for (const auto& e : record.at("events")) {
    // The values are positional and must follow the member order of CalendarMirrorEvent. at()
    // throws on a missing key, so the record has to be decoded with the spec first.
    request.events.push_back(CalendarMirrorEvent{e.at("id"), e.at("taskId"), e.at("title"), e.at("notes"),
                                                 e.at("startAt"), e.at("endAt"), e.at("deepLink"), e.at("updatedAt")});
  }
  return request;
}

std::expected<CalendarPermissionStatus, Error> CalendarMirror::get_permission_status() const {
  return desktop::get_permission_status();
}

std::expected<CalendarPermissionStatus, Error> CalendarMirror::request_permission() const {
  return desktop::request_permission();
}

std::expected<Json, Error> CalendarMirror::sync_snapshot(const SyncSnapshotRequest& request) const {
  return desktop::sync_snapshot(request);
}

void setup(appshell::App& app) { app.state().manage(std::make_shared<CalendarMirror>(CalendarMirror{&app})); }

}  // namespace larkspan::calendar_mirror
