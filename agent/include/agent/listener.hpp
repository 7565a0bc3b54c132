// Who listens at the daemon's port. runtime.json outlives a crashed daemon, and any local user may
// bind the port it names; before the token or a parameter goes there, the kernel's socket table
// must show that the listener is this user's and, where the record names a pid, that this process is
// alive, runs the daemon script and holds the listening socket.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace larkspan::agent {

// Nothing when the port is safe to talk to (or nothing listens there, so a connection is refused
// anyway); otherwise what is wrong, e.g. "port 43110 is held by another user (uid 65534)".
std::expected<void, std::string> check_agentd_listener(uint16_t port, std::optional<uint32_t> pid);

}  // namespace larkspan::agent
