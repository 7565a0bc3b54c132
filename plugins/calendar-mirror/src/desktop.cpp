/*
 * Answers all three calendar operations with the same unsupported_platform error, without looking
 * at the snapshot; permission queries therefore fail rather than return the Unsupported status.
 */
#include "calendar-mirror/desktop.hpp"

namespace larkspan::calendar_mirror::desktop {
namespace {

Error unsupported() {
  return Error{"unsupported_platform", "Calendar mirroring is only available on macOS, iOS, and Android"};
}

}  // namespace

std::expected<CalendarPermissionStatus, Error> get_permission_status() { return std::unexpected(unsupported()); }

std::expected<CalendarPermissionStatus, Error> request_permission() { return std::unexpected(unsupported()); }

std::expected<Json, Error> sync_snapshot(const SyncSnapshotRequest&) { return std::unexpected(unsupported()); }

}  // namespace larkspan::calendar_mirror::desktop
