// The desktop implementation of calendar mirroring: no calendar access exists here.
#pragma once

#include "calendar-mirror/lib.hpp"

namespace larkspan::calendar_mirror::desktop {

std::expected<CalendarPermissionStatus, Error> get_permission_status();
std::expected<CalendarPermissionStatus, Error> request_permission();
std::expected<Json, Error> sync_snapshot(const SyncSnapshotRequest& request);

}  // namespace larkspan::calendar_mirror::desktop
