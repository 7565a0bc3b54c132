// The MCP servers configured in the agent home's "mcp.json", as the native side lists them when the
// daemon is down.
#pragma once

#include <filesystem>
#include <vector>

#include "agent/records.hpp"

namespace larkspan::agent {

// One capability summary per member of mcpServers, sorted by name (byte order). Never fails: a
// missing, unreadable or malformed file gives an empty list.
std::vector<LocalCapabilitySummary> list_mcp_json_servers(const std::filesystem::path& home);
std::vector<LocalCapabilitySummary> list_mcp_json_servers();

}  // namespace larkspan::agent
